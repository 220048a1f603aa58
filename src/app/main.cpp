/*
 * Hands control to launcher_main and returns its status as the exit code.
 */
#include "app/launcher_main.h"

int main() { return hml::launcher_main(); }
