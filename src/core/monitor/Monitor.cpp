#include "core/monitor/Monitor.h"

#include "core/Servicos.h"
#include "core/monitor/IPUtils.h"

namespace {

// A name with no address yet is asked again this often, and the Stop looked at this often meanwhile.
constexpr int RetentativaNomeMs = 5000;
constexpr int OlharParadaMs = 200;

} // namespace

TMonitor::TMonitor(QObject *XPai) : QObject(XPai)
{
    FTimer.setSingleShot(true);
    // The pauses are short and counted in the cycle's length: no coarser timer.
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TMonitor::Passo);
    FEspera.setInterval(OlharParadaMs);
    connect(&FEspera, &QTimer::timeout, this, &TMonitor::OlharParada);
    FRetentar.setSingleShot(true);
    FRetentar.setInterval(RetentativaNomeMs);
    connect(&FRetentar, &QTimer::timeout, this, [this] {
        if (FNomes)
            FNomes->Repetir();
    });
}

TMonitor::~TMonitor()
{
    FTimer.stop();
}

void TMonitor::DefinirResolvedor(IResolvedor *XResolvedor, int XIntervaloMs, int XPrazoMs)
{
    FNomes = std::make_unique<TResolvedorPeriodico>(XResolvedor, XIntervaloMs, XPrazoMs);
    connect(FNomes.get(), &TResolvedorPeriodico::Resolvido, this, &TMonitor::Resolvido);
    connect(FNomes.get(), &TResolvedorPeriodico::Falhou, this, &TMonitor::Falhou);
    FNome.clear();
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
    const QString TmpTexto = FEndereco ? FEndereco() : QString();
    QString TmpNormal;
    const TTipoAlvo TmpTipo = TipoDoAlvo(TmpTexto, &TmpNormal);
    if (TmpTipo != TTipoAlvo::Nome) {
        if (FNomes)
            FNomes->Parar();
        FNome.clear();
        FIp = TmpNormal;
    }
    if (TmpTipo == TTipoAlvo::IPv4 || TmpTipo == TTipoAlvo::Invalido) {
        emit CicloIniciando(TmpTexto);
        // An address that cannot be probed sends nothing: the cycle ends at once.
        if (TmpTipo == TTipoAlvo::Invalido) {
            FThreads = TThreadArray(3);
            Terminar(TextoEnderecoInvalido(TmpTexto));
            return;
        }
        Lancar(TmpNormal);
        return;
    }
    if (TmpTipo == TTipoAlvo::IPv6) {
        emit CicloIniciando(TmpNormal);
        Lancar(TmpNormal);
        return;
    }
    // A name: looked up at the run's start (and again when it or the family
    // changes), then every few minutes while probing goes on at its address.
    if (!FNomes)
        DefinirResolvedor(Servicos().FResolvedor);
    const bool TmpNovo = TmpNormal != FNome || FFamilia != FFamiliaNome || !FNomes->Ativo();
    if (TmpNovo) {
        FNome = TmpNormal;
        FFamiliaNome = FFamilia;
        FIp.clear();
        FFalhaAvisada = false;
    }
    if (FIp.isEmpty()) {
        // Set before the lookup starts: a resolver may fail at once.
        FAguardandoNome = true;
        FEspera.start();
        if (TmpNovo) {
            emit Resolvendo(FNome);
            FNomes->Iniciar(FNome, FFamilia);
        }
        return;
    }
    emit CicloIniciando(FIp);
    Lancar(FIp);
}

void TMonitor::Lancar(const QString &XIp)
{
    FThreads = TThreadArray(3);
    FLancadas = 0;
    FOlhando = false;
    FAlvo = TPingResult{};
    FAlvo.IPAdress = XIp.toStdString();
    Passo();
}

void TMonitor::Resolvido(const QString &XIp, bool XMudou)
{
    if (!FExecutando)
        return;
    FFalhaAvisada = false;
    FRetentar.stop();
    const QString TmpAntes = FIp;
    FIp = XIp;
    if (XMudou)
        emit NomeResolvido(FNome, TmpAntes, XIp);
    if (!std::exchange(FAguardandoNome, false))
        return;
    FEspera.stop();
    if (!FExecutando)
        return;
    emit CicloIniciando(FIp);
    Lancar(FIp);
}

void TMonitor::Falhou(const QString &XErro)
{
    if (!FExecutando)
        return;
    // With an address, probing goes on there; the failure is said once.
    if (!FIp.isEmpty()) {
        if (!std::exchange(FFalhaAvisada, true))
            emit NomeFalhou(FNome, XErro, FIp);
        return;
    }
    emit NomeFalhou(FNome, XErro, QString());
    if (!FExecutando)
        return;
    // A Test has no later cycle to wait for.
    if (FUmCiclo) {
        Terminar(TextoNomeNaoResolvido(FNome, XErro));
        return;
    }
    FRetentar.start();
}

void TMonitor::OlharParada()
{
    if (FExecutando && FAguardandoNome && FContinuar && !FContinuar())
        Terminar(QString());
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
    FEspera.stop();
    FRetentar.stop();
    FAguardandoNome = false;
    // The next run looks the name up afresh.
    if (FNomes)
        FNomes->Parar();
    FNome.clear();
    FExecutando = false;
    emit Terminado(XErro);
}
