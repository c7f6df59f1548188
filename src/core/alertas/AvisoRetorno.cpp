/*
 * Tracks an outage across successive cycles: unanswered ones open it and latch its alarm, and
 * enough answered ones in a row close it, giving the notice text if an alarm was latched.
 */
#include "AvisoRetorno.h"

QString TAvisoRetorno::Avaliar(int XRespostas, bool XAlarme, TInstante XInicioCiclo, int XConfirmar)
{
    if (XRespostas <= 0) {
        if (!FSemResposta)
            FInicioQueda = XInicioCiclo;
        FSemResposta = true;
        // A relapse restarts the count, so the next answered cycle sets FInicioRetorno anew.
        FRespondidos = 0;
        FAlarmeAberto = FAlarmeAberto || XAlarme;
        return QString();
    }
    if (FRespondidos++ == 0)
        FInicioRetorno = XInicioCiclo;
    // Back for a cycle and gone again is the same outage.
    if (FSemResposta && FRespondidos < XConfirmar)
        return QString();
    QString TmpTexto;
    if (FAlarmeAberto && FSemResposta)
        TmpTexto = Texto(std::chrono::duration_cast<std::chrono::milliseconds>(FInicioRetorno - FInicioQueda));
    FSemResposta = false;
    FAlarmeAberto = false;
    return TmpTexto;
}

QString TAvisoRetorno::Texto(std::chrono::milliseconds XDuracao)
{
    return QStringLiteral("Conexão restabelecida após ") + Duracao(XDuracao);
}

QString TAvisoRetorno::Duracao(std::chrono::milliseconds XDuracao)
{
    // Negative durations become 0; halves round up: 1499 ms gives 1 s, 1500 ms gives 2 s.
    const long long TmpTotal = XDuracao.count() < 0 ? 0 : (XDuracao.count() + 500) / 1000;
    return QStringLiteral("%1h %2m %3s").arg(TmpTotal / 3600).arg(TmpTotal / 60 % 60).arg(TmpTotal % 60);
}
