<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Display Message</name>
    <message>
        <source>%1 %2 - FATAL ERROR: %3
</source>
        <comment>Used for fatal error message
%1: product name
%2: executable name
%3: message to display</comment>
        <translation>%1 %2 - ERREUR FATALE : %3
</translation>
    </message>
    <message>
        <source>%1 %2 - INTERNAL ERROR: %3
</source>
        <comment>Used for internal error message
%1: product name
%2: executable name
%3: message to display</comment>
        <translation>%1 %2 - ERREUR INTERNE : %3
</translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>Cannot write file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Impossible d&apos;écrire dans le fichier %1</translation>
    </message>
    <message>
        <source>Bad number of arguments :
	   none for stdin/stdout,
	or two for &lt;input&gt;/&lt;output&gt;</source>
        <translation>Nombre d&apos;arguments incorrect :
	   aucun pour stdin/stdout,
	ou deux pour &lt;entrée&gt;/&lt;sortie&gt;</translation>
    </message>
    <message>
        <source>Cannot open file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Impossible d&apos;ouvrir le fichier %1</translation>
    </message>
    <message>
        <source>Output file %1 is the input file</source>
        <comment>%1 is a file name</comment>
        <translation>Le fichier de sortie %1 est le fichier d&apos;entrée</translation>
    </message>
    <message>
        <source>Cannot create file %1</source>
        <comment>%1 is a file name</comment>
        <translation>Impossible de créer le fichier %1</translation>
    </message>
</context>
<context>
    <name>Internal Error</name>
    <message>
        <source>Please, contact your support</source>
        <translation>Veuillez contacter votre service d&apos;assistance</translation>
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
