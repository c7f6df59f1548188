#pragma once

class QWidget;

// SIGTERM (logout) and SIGINT (Ctrl+C) close XJanela like the user would,
// so a running loop stops and the address book is saved.
void FecharNoSinal(QWidget *XJanela);

// The handler itself, async-signal-safe; public for the tests.
void AoSinalFechar(int XSinal);
