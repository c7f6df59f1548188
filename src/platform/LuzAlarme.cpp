#include "platform/LuzAlarme.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

TLuzAlarme::TLuzAlarme(const QString &XTrava, std::unique_ptr<TLuzTeclado> XLuz)
    : FLuz(std::move(XLuz)), FTrava(XTrava)
{
}

bool TLuzAlarme::Acender()
{
    // Under the mutex: a window putting the light out between our seat and
    // our light would leave an alarm in the dark.
    TTravado TmpTravado(FTrava);
    FTrava.TomarVaga();
    FAceso = true;
    return FLuz->SetLedState(ktScrollLock, true);
}

bool TLuzAlarme::Apagar()
{
    TTravado TmpTravado(FTrava);
    if (FAceso || FTrava.AlgumaVagaOcupada())
        return false;
    return FLuz->SetLedState(ktScrollLock, false);
}

QString TLuzAlarme::ArquivoTravaPadrao()
{
    const QString TmpRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!TmpRuntime.isEmpty() && QFileInfo(TmpRuntime).isDir())
        return QDir(TmpRuntime).filePath(QStringLiteral("velmora-luz.trava"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-luz-%1.trava").arg(::getuid()));
}
