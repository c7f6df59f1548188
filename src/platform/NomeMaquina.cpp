/*
 * Reads the host name through gethostname and decodes it by the locale.
 */
#include "platform/NomeMaquina.h"

#include <unistd.h>

QString NomeDoComputador()
{
    char Buffer[257] = {};
    if (gethostname(Buffer, 256) != 0)
        return QString();
    Buffer[256] = '\0';
    return QString::fromLocal8Bit(Buffer).left(256);
}
