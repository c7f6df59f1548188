#include "core/monitor/Monitor.h"

#include "core/monitor/IPUtils.h"

TMonitor::TMonitor(QObject *XPai) : QObject(XPai)
{
    FTimer.setSingleShot(true);
    // The pauses are short and counted in the cycle's length: no coarser timer.
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TMonitor::Passo);
}

TMonitor::~TMonitor()
{
    FTimer.stop();
}

bool TMonitor::Iniciar(bool XUmCiclo)
{
    if (FExecutando)
        return false;
    FExecutando = true;
    FUmCiclo = XUmCiclo;
    FResultado.Clear();
    NovoCiclo();
    return true;
}

void TMonitor::Encerrar()
{
    if (!FExecutando)
        return;
    FTimer.stop();
    FThreads.clear();
    FProntas.clear();
    Terminar(QString());
}

void TMonitor::NovoCiclo()
{
    if (!FExecutando)
        return;
    const QString TmpIP = FEndereco ? FEndereco() : QString();
    emit CicloIniciando(TmpIP);
    FThreads = TThreadArray(3);
    FLancadas = 0;
    FOlhando = false;
    // An address that cannot be probed sends nothing: the cycle ends at once.
    if (!IsIPAdress(TmpIP)) {
        Terminar(TextoEnderecoInvalido(TmpIP));
        return;
    }
    FAlvo = TPingResult{};
    FAlvo.IPAdress = IPToStr(CardinalToIP(IPToCardinal(StrToIP(TmpIP)))).toStdString();
    Passo();
}

void TMonitor::Passo()
{
    if (!FExecutando)
        return;
    if (!FOlhando && FLancadas < FThreads.size()) {
        FThreads[FLancadas] = std::make_unique<TPingThread>(FAlvo, int(FLancadas), FEco);
        ++FLancadas;
        FTimer.start(Pausa(EspacamentoInicio));
        return;
    }
    // A look every second until every probe is in, the first a second after the last went out.
    if (!FOlhando) {
        FOlhando = true;
        FTimer.start(Pausa(IntervaloConsulta));
        return;
    }
    for (const auto &Thread : FThreads) {
        if (!Thread->Ready()) {
            FTimer.start(Pausa(IntervaloConsulta));
            return;
        }
    }
    Concluir();
}

void TMonitor::Concluir()
{
    FProntas = std::move(FThreads);
    FThreads.clear();
    // No ICMP socket at all: no evidence about the host, nothing counted.
    if (FProntas.front()->PingResult().SemPermissao) {
        FProntas.clear();
        Terminar(TextoSemPermissaoICMP());
        return;
    }
    FRespostas = 0;
    FResultados.clear();
    Linha();
}

void TMonitor::Linha()
{
    if (!FExecutando)
        return;
    const TPingResult &R = FProntas[FResultados.size()]->PingResult();
    FResultados.push_back(R);
    QString TmpLinha = LinhaSonda(FResultado.Contador + 1, R);
    if (R.Exists) {
        TmpLinha += QStringLiteral(" -> OK");
        FResultado.AddTempo(R.PingTime);
        ++FRespostas;
    } else {
        FResultado.IncFalha();
        TmpLinha += QStringLiteral(" -> NO");
    }
    emit Sonda(TmpLinha);
    // Events waiting meanwhile (a Stop among them) are handled before the
    // flag is looked at, after every line, as the loop did.
    QMetaObject::invokeMethod(this, &TMonitor::AposLinha, Qt::QueuedConnection);
}

void TMonitor::AposLinha()
{
    if (!FExecutando)
        return;
    // A Stop lands here, and this cycle is not evaluated.
    if (FContinuar && !FContinuar()) {
        FProntas.clear();
        Terminar(QString());
        return;
    }
    if (FResultados.size() < FProntas.size()) {
        Linha();
        return;
    }
    FProntas.clear();
    emit CicloCompleto(FRespostas, FResultados);
    if (!FExecutando)
        return;
    if (FUmCiclo) {
        Terminar(QString());
        return;
    }
    // The next cycle at once, as the loop had it; events queued meanwhile come first.
    QMetaObject::invokeMethod(this, &TMonitor::NovoCiclo, Qt::QueuedConnection);
}

void TMonitor::Terminar(const QString &XErro)
{
    FTimer.stop();
    FExecutando = false;
    emit Terminado(XErro);
}
