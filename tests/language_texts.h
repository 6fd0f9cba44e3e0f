// What each language of the shipped catalogues makes of every translatable
// message, and the reports built from them, as the tests expect them.
#pragma once

#include <string>

// What one language makes of every translatable message.
struct language_texts {
    std::string name;
    std::string fatal_head;    // the fatal report up to the message
    std::string internal_head; // the internal report up to the message
    std::string bad_arguments;
    std::string cannot_open; // %1 stands for the file name
    std::string cannot_create;
    std::string cannot_write;
    std::string output_is_input;
    std::string support;
};

inline const language_texts english = {
    "English",
    "Morvik markmend - FATAL ERROR: ",
    "Morvik markmend - INTERNAL ERROR: ",
    "Bad number of arguments :\n\t   none for stdin/stdout,\n\tor two for <input>/<output>",
    "Cannot open file %1",
    "Cannot create file %1",
    "Cannot write file %1",
    "Output file %1 is the input file",
    "Please, contact your support",
};

inline const language_texts french = {
    "French",
    "Morvik markmend - ERREUR FATALE : ",
    "Morvik markmend - ERREUR INTERNE : ",
    "Nombre d'arguments incorrect :\n\t   aucun pour stdin/stdout,\n\tou deux pour "
    "<entrée>/<sortie>",
    "Impossible d'ouvrir le fichier %1",
    "Impossible de créer le fichier %1",
    "Impossible d'écrire dans le fichier %1",
    "Le fichier de sortie %1 est le fichier d'entrée",
    "Veuillez contacter votre service d'assistance",
};

inline const language_texts german = {
    "German",
    "Morvik markmend - SCHWERER FEHLER: ",
    "Morvik markmend - INTERNER FEHLER: ",
    "Falsche Anzahl von Argumenten:\n\t   keine für stdin/stdout,\n\toder zwei für "
    "<Eingabe>/<Ausgabe>",
    "Datei %1 kann nicht geöffnet werden",
    "Datei %1 kann nicht angelegt werden",
    "Datei %1 kann nicht geschrieben werden",
    "Die Ausgabedatei %1 ist die Eingabedatei",
    "Bitte wenden Sie sich an Ihren Support",
};

// `text` with its %1 replaced by `name`, once, as the program does.
inline std::string named(const std::string& text, const std::string& name) {
    std::string result = text;
    result.replace(result.find("%1"), 2, name);
    return result;
}

inline std::string fatal_report(const language_texts& language, const std::string& message) {
    return language.fatal_head + message + "\n";
}

inline std::string internal_report(const language_texts& language) {
    return language.internal_head + language.support + "\n\n";
}
