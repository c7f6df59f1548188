#pragma once

#include "core/resolucao/Resolucao.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

// The address to ping among a lookup's answers: the current one while it is
// still listed (and of the family asked for), else the first of the family
// (0 prefers IPv4, as the ping tools do; 4 or 6 only that one). Empty when
// none fits.
std::string EscolherEndereco(const std::vector<std::string> &XRespostas, const std::string &XAtual, int XFamilia);

// A host name by RFC 1123 (labels of letters, digits and inner hyphens, up
// to 63 each, 253 in all, one trailing dot allowed), not an address literal.
bool PareceNome(const QString &XTexto);

// What the address field holds: an address is probed as it is, a name is
// looked up first.
enum class TTipoAlvo { Invalido, IPv4, IPv6, Nome };
// XNormal gets its one spelling: IPv4 without leading zeros, IPv6 as RFC
// 5952 writes it, a name in lower case without its trailing dot.
TTipoAlvo TipoDoAlvo(const QString &XTexto, QString *XNormal = nullptr);
// The history's key of what the field holds (its one spelling); empty
// when it holds nothing to watch.
QString ChaveDoAlvo(const QString &XTexto);

// Resolves one name now and every XIntervaloMs after, on worker threads of
// its own, never on the thread it lives on; tells on that thread what came
// of it. A lookup still out when the next one is due is left to finish.
// Parar() and the destructor do not wait for a resolver that does not
// answer: its worker is abandoned and its late result dropped. The resolver
// must outlive every worker (the process's own does).
class TResolvedorPeriodico : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervaloPadraoMs = 5 * 60 * 1000;
    static constexpr int PrazoPadraoMs = 5000;

    explicit TResolvedorPeriodico(IResolvedor *XResolvedor, int XIntervaloMs = IntervaloPadraoMs,
                                  int XPrazoMs = PrazoPadraoMs, QObject *XPai = nullptr);
    ~TResolvedorPeriodico() override;

    // Forgets the previous name and its address; the first lookup starts now.
    void Iniciar(const QString &XNome, int XFamilia);
    void Parar();
    // A lookup now, out of turn (the run waits for a first address); none
    // while one is out.
    void Repetir() { Disparar(); }
    bool Ativo() const { return FTimer.isActive(); }
    // The address chosen last; kept across failed lookups.
    QString Endereco() const { return QString::fromStdString(FAtual); }

signals:
    // XMudou: differs from the address before (also the first one).
    void Resolvido(const QString &XEndereco, bool XMudou);
    void Falhou(const QString &XErro);

private:
    struct TCanal;

    void Disparar();
    void Entregar(unsigned XRodada, const TResolucao &XResolucao);

    IResolvedor *FResolvedor;
    int FPrazoMs;
    QTimer FTimer;
    std::string FNome;
    int FFamilia = 0;
    std::string FAtual;
    // Bumped at every Iniciar/Parar: a result of an older round is stale.
    unsigned FRodada = 0;
    bool FEmCurso = false;
    // What the workers share with us; cut loose at Parar and destruction.
    std::shared_ptr<TCanal> FCanal;
};
