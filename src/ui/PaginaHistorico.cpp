/*
 * Holds the recent cycles of one host in time order and draws them as a chart with figures. Ciclo
 * feeds the queue and showEvent builds the chart or settles for a notice; both end in Atualizar,
 * which first fills in older cycles from the database, once per host. A page that is never shown
 * therefore neither opens the charts' module nor reads the file.
 */
#include "ui/PaginaHistorico.h"

#include "ui/ModuloGraficos.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TPaginaHistorico::TPaginaHistorico(const QString &XArquivoDb, std::function<QString()> XEndereco, QWidget *XParent)
    : QWidget(XParent), FArquivoDb(XArquivoDb), FEnderecoAtual(std::move(XEndereco))
{
    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(4, 4, 4, 4);
    Layout->setSpacing(2);
    auto *Base = new QHBoxLayout;
    LblNumeros = new QLabel(QStringLiteral("Sem ciclos neste intervalo"), this);
    BtnAbrir = new QPushButton(QStringLiteral("Abrir histórico…"), this);
    Base->addWidget(LblNumeros, 1);
    Base->addWidget(BtnAbrir);
    Layout->addLayout(Base);
    connect(BtnAbrir, &QPushButton::clicked, this, &TPaginaHistorico::AbrirHistorico);
}

TPaginaHistorico::~TPaginaHistorico() = default;

void TPaginaHistorico::Ciclo(const QString &XEndereco, const TCicloHistorico &XCiclo)
{
    // Cycles of different hosts are never mixed: a new address empties the queue and lets the file
    // be read again for it.
    if (XEndereco != FEndereco) {
        FEndereco = XEndereco;
        FRecentes.clear();
        FSemeado = false;
    }
    FRecentes.push_back(XCiclo);
    // The cycle just added is not older than its own limit, so the loop stops before the queue is
    // empty.
    while (!FRecentes.empty() && FRecentes.front().FInicioMs < XCiclo.FInicioMs - JanelaMs)
        FRecentes.pop_front();
    // Hidden, it costs a push and a pop per cycle.
    if (isVisible())
        Atualizar();
}

void TPaginaHistorico::showEvent(QShowEvent *XEvento)
{
    QWidget::showEvent(XEvento);
    if (!Grafico && !FSemGraficos) {
        // The charts' module opens here, not at start-up.
        QString TmpErro;
        if (const TModuloGraficos *M = ModuloGraficos(&TmpErro)) {
            Grafico = M->CriarGrafico(this);
            Grafico->Interativo(false);
            static_cast<QVBoxLayout *>(layout())->insertWidget(0, Grafico->Widget(), 1);
        } else {
            // Remembered so that showing the page again does not add a second notice.
            FSemGraficos = true;
            auto *TmpAviso = new QLabel(QStringLiteral("Gráfico indisponível: %1").arg(TmpErro), this);
            TmpAviso->setWordWrap(true);
            static_cast<QVBoxLayout *>(layout())->insertWidget(0, TmpAviso, 1);
        }
    }
    // Before any cycle of this run: the host in the address field.
    if (FRecentes.empty() && FEnderecoAtual) {
        const QString TmpEndereco = FEnderecoAtual();
        if (TmpEndereco != FEndereco) {
            FEndereco = TmpEndereco;
            FSemeado = false;
        }
    }
    Atualizar();
}

// Reads the ten minutes before the oldest cycle held, or before now when there is none, and puts
// them in front so the queue stays in time order.
void TPaginaHistorico::Semear()
{
    // What came before this run, from the file; what this run saw is here already.
    FSemeado = true;
    // Already marked as seeded, so an empty address is not retried until the address changes.
    if (FEndereco.isEmpty())
        return;
    const int64_t TmpAte = FRecentes.empty() ? QDateTime::currentMSecsSinceEpoch() : FRecentes.front().FInicioMs;
    TLeitorHistorico TmpLeitor(FArquivoDb);
    const std::vector<TCicloHistorico> TmpAntes = TmpLeitor.Ciclos(FEndereco, TmpAte - JanelaMs, TmpAte);
    FRecentes.insert(FRecentes.begin(), TmpAntes.begin(), TmpAntes.end());
}

void TPaginaHistorico::Atualizar()
{
    if (!Grafico && !FSemGraficos)
        return;
    if (!FSemeado)
        Semear();
    // Slices on whole multiples of their width, so they stay put as time goes.
    constexpr int64_t Largura = JanelaMs / 120; // 5 s, a few cycles each
    const int64_t TmpUltimo = FRecentes.empty() ? QDateTime::currentMSecsSinceEpoch() : FRecentes.back().FInicioMs;
    // Rounds up to the next slice edge, so the last cycle always falls inside the range. With a
    // last start of 1000003200 the range ends at 1000005000 and begins at 999405000; a start
    // exactly on an edge gets the whole slice after it.
    const int64_t TmpAte = (TmpUltimo / Largura + 1) * Largura;
    const int64_t TmpDe = TmpAte - JanelaMs;
    const std::vector<TCicloHistorico> TmpCiclos(FRecentes.begin(), FRecentes.end());
    TDadosGrafico D;
    D.FDeMs = TmpDe;
    D.FAteMs = TmpAte;
    D.FLarguraMs = Largura;
    D.FQuedas = QuedasDosCiclos(TmpCiclos);
    D.FFatias = FatiarCiclos(TmpCiclos, TmpDe, TmpAte, D.FLarguraMs);
    if (Grafico)
        Grafico->Mostrar(D);
    LblNumeros->setText(TextoNumeros(NumerosDosCiclos(TmpCiclos)));
}
