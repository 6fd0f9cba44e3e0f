<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Display Message</name>
    <message>
        <source>%1 %2 - FATAL ERROR: %3
</source>
        <comment>Used for fatal error message
%1: product name
%2: executable name
%3: message to display</comment>
        <translation>%1 %2 - SCHWERER FEHLER: %3
</translation>
    </message>
    <message>
        <source>%1 %2 - INTERNAL ERROR: %3
</source>
        <comment>Used for internal error message
%1: product name
%2: executable name
%3: message to display</comment>
        <translation>%1 %2 - INTERNER FEHLER: %3
</translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>Cannot write file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Datei %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Bad number of arguments :
	   none for stdin/stdout,
	or two for &lt;input&gt;/&lt;output&gt;</source>
        <translation>Falsche Anzahl von Argumenten:
	   keine für stdin/stdout,
	oder zwei für &lt;Eingabe&gt;/&lt;Ausgabe&gt;</translation>
    </message>
    <message>
        <source>Cannot open file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Datei %1 kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Output file %1 is the input file</source>
        <comment>%1 is a file name</comment>
        <translation>Die Ausgabedatei %1 ist die Eingabedatei</translation>
    </message>
    <message>
        <source>Cannot create file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Datei %1 kann nicht angelegt werden</translation>
    </message>
</context>
<context>
    <name>Internal Error</name>
    <message>
        <source>Please, contact your support</source>
        <translation>Bitte wenden Sie sich an Ihren Support</translation>
    </message>
</context>
<context>
    <name>MRVKIdent</name>
    <message>
        <source>Morvik</source>
        <translation>Morvik</translation>
    </message>
</context>
</TS>
