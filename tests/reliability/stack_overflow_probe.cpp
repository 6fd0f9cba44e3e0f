// Test-only program: sets the tool identity as markmend does, which installs
// the crash handler, and then overflows its stack for real.
#include "diagnostics/tool_identity.h"

#include <QCoreApplication>

namespace {

// Never reached; read at run time so that the recursion has an end as far as
// the compiler can tell.
volatile int bottom = -1;

// Each frame keeps a buffer alive across the call, so that the recursion can
// be neither folded into a loop nor optimised away.
int descend(int depth) {
    if (depth == bottom) {
        return 0;
    }
    volatile char frame[1024];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return descend(depth + 1) + frame[(depth * 7) % sizeof frame];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    set_tool_identity(QCoreApplication::translate("MRVKIdent", "Morvik"),
                      QStringLiteral("markmend"));
    return descend(argc);
}
