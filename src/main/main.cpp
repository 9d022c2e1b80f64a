#include "main/shell_app.hpp"

int main() { return brenvar::run_shell(); }
