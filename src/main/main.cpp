/*
 * Hands control to run_app, which ends the process itself, so main never returns.
 */
#include "main/app.hpp"

int main() {
    plenx::run_app();
}
