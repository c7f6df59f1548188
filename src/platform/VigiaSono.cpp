/*
 * Subscribes on the system bus to logind's PrepareForSleep signal and hands its flag unchanged to
 * the callback given at construction, which must be callable, as it is invoked unchecked.
 */
#include "platform/VigiaSono.h"

#include <QDBusConnection>

TVigiaSono::TVigiaSono(std::function<void(bool)> XAviso) : FAviso(std::move(XAviso))
{
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(PrepareForSleep(bool)));
}

void TVigiaSono::PrepareForSleep(bool XDormindo)
{
    FAviso(XDormindo);
}
