// Test-only program: sets the tool identity as markmend does, which installs
// the crash handler, and then overflows its stack for real.
#include "../stack_descent.h"
#include "diagnostics/tool_identity.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    set_tool_identity(QCoreApplication::translate("MRVKIdent", "Morvik"),
                      QStringLiteral("markmend"));
    return descend(argc);
}
