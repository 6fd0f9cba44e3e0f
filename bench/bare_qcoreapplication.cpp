// The start-up floor: a program that only constructs the toolkit's
// application object and returns, as markmend does before any work of its own.

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return 0;
}
