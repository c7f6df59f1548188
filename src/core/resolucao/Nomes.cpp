/*
 * Tells addresses from host names in typed text, and looks a name up repeatedly without blocking
 * the owner. Disparar gives each lookup to a detached thread, which posts its answer through
 * TCanal to the owner's thread; there Entregar chooses an address and emits Resolvido or Falhou.
 * Iniciar opens a round with a fresh channel, and Parar ends it, so answers from an earlier round
 * are dropped. Apart from the channel, the object's state is used on the owner's thread only.
 */
#include "core/resolucao/Nomes.h"

#include "core/monitor/IPUtils.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

bool EhIPv6(const std::string &XEndereco)
{
    // A colon is enough to tell the two families apart, as dotted IPv4 text has none; the address
    // is not validated here.
    return XEndereco.find(':') != std::string::npos;
}

bool DaFamilia(const std::string &XEndereco, int XFamilia)
{
    if (XFamilia == 4)
        return !EhIPv6(XEndereco);
    if (XFamilia == 6)
        return EhIPv6(XEndereco);
    return true;
}

bool EhLetraOuDigito(QChar XLetra)
{
    const char16_t TmpC = XLetra.unicode();
    return (TmpC >= 'a' && TmpC <= 'z') || (TmpC >= 'A' && TmpC <= 'Z') || (TmpC >= '0' && TmpC <= '9');
}

// A label the address parsers read as a number (decimal, or 0x hex as
// inet_aton does): "10.1" or "0x7f000001" is an address, not a name.
bool EhNumero(const QString &XRotulo)
{
    QString TmpDigitos = XRotulo;
    bool TmpHexa = false;
    if (TmpDigitos.size() >= 2 && TmpDigitos[0] == u'0' && (TmpDigitos[1] == u'x' || TmpDigitos[1] == u'X')) {
        TmpDigitos = TmpDigitos.mid(2);
        TmpHexa = true;
    }
    for (const QChar TmpC : TmpDigitos) {
        const char16_t TmpU = TmpC.unicode();
        const bool TmpDecimal = TmpU >= '0' && TmpU <= '9';
        const bool TmpLetraHexa = (TmpU >= 'a' && TmpU <= 'f') || (TmpU >= 'A' && TmpU <= 'F');
        if (!TmpDecimal && !(TmpHexa && TmpLetraHexa))
            return false;
    }
    // A bare "0x" also ends here, with no digits left to check, and counts as a number.
    return true;
}

QString SemEndereco(int XFamilia)
{
    if (XFamilia == 4)
        return QStringLiteral("o nome não tem endereço IPv4");
    if (XFamilia == 6)
        return QStringLiteral("o nome não tem endereço IPv6");
    return QStringLiteral("o nome não tem endereço");
}

} // namespace

std::string EscolherEndereco(const std::vector<std::string> &XRespostas, const std::string &XAtual, int XFamilia)
{
    // Staying put keeps the run's figures about one host while a name
    // rotates among several.
    if (!XAtual.empty() && DaFamilia(XAtual, XFamilia)
        && std::find(XRespostas.begin(), XRespostas.end(), XAtual) != XRespostas.end())
        return XAtual;
    const int TmpPrimeira = XFamilia == 6 ? 6 : 4;
    for (const std::string &TmpEndereco : XRespostas)
        if (!TmpEndereco.empty() && DaFamilia(TmpEndereco, TmpPrimeira))
            return TmpEndereco;
    // Only family 0 may fall back to the other kind. A fixed family gets an empty result, which
    // Entregar reports as a failure.
    if (XFamilia == 0)
        for (const std::string &TmpEndereco : XRespostas)
            if (!TmpEndereco.empty())
                return TmpEndereco;
    return {};
}

bool PareceNome(const QString &XTexto)
{
    QString TmpNome = XTexto;
    // Just one final dot is dropped: "lan.." still has an empty label and is refused below.
    if (TmpNome.endsWith(u'.'))
        TmpNome.chop(1);
    if (TmpNome.isEmpty() || TmpNome.size() > 253)
        return false;
    const QStringList TmpRotulos = TmpNome.split(u'.');
    for (const QString &TmpRotulo : TmpRotulos) {
        if (TmpRotulo.isEmpty() || TmpRotulo.size() > 63)
            return false;
        if (TmpRotulo.front() == u'-' || TmpRotulo.back() == u'-')
            return false;
        for (const QChar TmpC : TmpRotulo)
            if (!EhLetraOuDigito(TmpC) && TmpC != u'-')
                return false;
    }
    // Only the last label decides: "1.lan" is a name, "lan.1" is not.
    return !EhNumero(TmpRotulos.back());
}

TTipoAlvo TipoDoAlvo(const QString &XTexto, QString *XNormal)
{
    QString TmpNormal;
    TTipoAlvo TmpTipo = TTipoAlvo::Invalido;
    if (IsIPAdress(XTexto)) {
        TmpTipo = TTipoAlvo::IPv4;
        TmpNormal = IPToStr(StrToIP(XTexto));
    } else if (IsIPv6Adress(XTexto)) {
        TmpTipo = TTipoAlvo::IPv6;
        TmpNormal = NormalizarIPv6(XTexto);
    } else if (PareceNome(XTexto)) {
        TmpTipo = TTipoAlvo::Nome;
        // "Roteador.LAN." becomes "roteador.lan", so a caller comparing names does not take
        // another spelling for a new name.
        TmpNormal = XTexto.toLower();
        if (TmpNormal.endsWith(u'.'))
            TmpNormal.chop(1);
    }
    // Written for an invalid text too, as an empty string, so the caller never keeps a stale
    // value.
    if (XNormal)
        *XNormal = TmpNormal;
    return TmpTipo;
}

QString ChaveDoAlvo(const QString &XTexto)
{
    QString TmpChave;
    TipoDoAlvo(XTexto, &TmpChave);
    return TmpChave;
}

// The one thing a worker and its owner share. The owner's pointer is cut
// under the lock, so a worker posts only to an owner still alive; what is
// posted and not yet delivered dies with the owner's events.
struct TResolvedorPeriodico::TCanal {
    std::mutex FTrava;
    TResolvedorPeriodico *FDono = nullptr;
};

TResolvedorPeriodico::TResolvedorPeriodico(IResolvedor *XResolvedor, int XIntervaloMs, int XPrazoMs, QObject *XPai)
    : QObject(XPai), FResolvedor(XResolvedor), FPrazoMs(XPrazoMs), FTimer(this)
{
    FTimer.setInterval(XIntervaloMs);
    connect(&FTimer, &QTimer::timeout, this, &TResolvedorPeriodico::Disparar);
}

TResolvedorPeriodico::~TResolvedorPeriodico()
{
    Parar();
}

void TResolvedorPeriodico::Iniciar(const QString &XNome, int XFamilia)
{
    // A lookup still running for the former name keeps its old channel, where the owner is already
    // cut; it cannot reach the new round.
    Parar();
    FNome = XNome.toStdString();
    FFamilia = XFamilia;
    // With no current address, the first one found is reported as a change.
    FAtual.clear();
    FCanal = std::make_shared<TCanal>();
    FCanal->FDono = this;
    FTimer.start();
    // The first lookup does not wait for the timer. Falhou can be emitted before this returns, so
    // callers must set their own state beforehand.
    Disparar();
}

void TResolvedorPeriodico::Parar()
{
    FTimer.stop();
    // Cutting the channel stops answers not yet posted; the new round number makes Entregar drop
    // those already queued.
    ++FRodada;
    FEmCurso = false;
    if (FCanal) {
        const std::lock_guard TmpTrava(FCanal->FTrava);
        FCanal->FDono = nullptr;
    }
    // Done after the lock's scope has closed, since this may destroy the mutex. A worker still
    // running holds its own share of the channel.
    FCanal.reset();
}

void TResolvedorPeriodico::Disparar()
{
    // One lookup at a time: a tick that finds one under way is skipped, and a later tick tries
    // again.
    if (FEmCurso || !FCanal)
        return;
    if (!FResolvedor) {
        emit Falhou(QStringLiteral("sem resolvedor de nomes"));
        return;
    }
    FEmCurso = true;
    const unsigned TmpRodada = FRodada;
    try {
        // The thread gets copies and never touches this object directly. The resolver is a plain
        // pointer, so it must outlive any lookup still running.
        std::thread([TmpCanal = FCanal, TmpResolvedor = FResolvedor, TmpNome = FNome, TmpFamilia = FFamilia,
                     TmpPrazoMs = FPrazoMs, TmpRodada] {
            TResolucao TmpResolucao;
            try {
                TmpResolucao = TmpResolvedor->Resolver(TmpNome, TmpFamilia, TmpPrazoMs);
            } catch (const std::exception &TmpErro) {
                TmpResolucao = {};
                TmpResolucao.FErro = TmpErro.what();
            }
            // Held across both the check and the post, so Parar, and with it the destructor,
            // cannot cut the owner in between.
            const std::lock_guard TmpTrava(TmpCanal->FTrava);
            if (TResolvedorPeriodico *TmpDono = TmpCanal->FDono)
                QMetaObject::invokeMethod(
                    TmpDono, [TmpDono, TmpRodada, TmpResolucao] { TmpDono->Entregar(TmpRodada, TmpResolucao); },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &) {
        // Without this reset, every later tick would take the lookup for still running and skip.
        FEmCurso = false;
        emit Falhou(QStringLiteral("sem recursos para resolver o nome"));
    }
}

void TResolvedorPeriodico::Entregar(unsigned XRodada, const TResolucao &XResolucao)
{
    // Returns before touching FEmCurso, which by now may belong to a newer lookup.
    if (XRodada != FRodada)
        return;
    FEmCurso = false;
    if (!XResolucao.FOk) {
        // FAtual is kept on failure, so a later success at the same address is not reported as a
        // change.
        emit Falhou(QString::fromStdString(XResolucao.FErro));
        return;
    }
    const std::string TmpNovo = EscolherEndereco(XResolucao.FEnderecos, FAtual, FFamilia);
    if (TmpNovo.empty()) {
        emit Falhou(SemEndereco(FFamilia));
        return;
    }
    const bool TmpMudou = TmpNovo != FAtual;
    // Stored before the signal, because a slot may call Parar or Iniciar. Resolvido goes out on
    // unchanged answers too, with the flag false.
    FAtual = TmpNovo;
    emit Resolvido(QString::fromStdString(TmpNovo), TmpMudou);
}
