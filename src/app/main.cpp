// Tallowen's entry point.

#include "platform/desktop_app.h"

int main(int argc, char** argv) { return tallowen::run_desktop(argc, argv); }
