#pragma once

#include <functional>

class QWidget;

// Runs XAcao from the event loop once XJanela has been painted for the first
// time (or after two seconds, should no paint come): what is not needed to
// show the window waits until it is on screen.
void AposPrimeiraPintura(QWidget *XJanela, std::function<void()> XAcao);
