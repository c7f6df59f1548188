#pragma once

#include <QString>

// The host name as the system gives it, at most 256 characters; empty when
// it cannot be read.
QString NomeDoComputador();
