#pragma once

// Gives the core this machine's echo, HTTPS, light, sound, notifier and
// name. Called once at start, before the first window or worker.
void InstalarPlataforma();

// The echo of our ICMP socket with the 2000 ms timeout.
#include "core/monitor/PingThread.h"
TEchoAnswer EchoIcmp(const std::string &IP, int Index);
