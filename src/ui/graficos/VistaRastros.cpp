/*
 * Lays out one outage's causes as text and each of its route traces as a tab holding a table of
 * hops. The constructor builds the empty widgets once. Mostrar then refills them for each outage
 * and keeps its own copy of the traces, which the copy button reads later. Tab number, index in
 * that copy and Tabela's index are the same number, so the pages and the copy must change
 * together. Nothing here shows the window itself: that is left to the caller.
 */
#include "ui/graficos/VistaRastros.h"

#include "core/historico/FatiasHistorico.h"
#include "core/rota/EstatisticaRota.h"
#include "core/rota/Rastreio.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Local time, to the second; used for both the cause lines and the tab titles.
QString Hora(int64_t XMs)
{
    return QDateTime::fromMSecsSinceEpoch(XMs).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// The hops' columns, as the route page names them.
struct TColuna {
    const char *FNome;
    const char *FDica;
};
// The order is shared with Celulas in TabelaDoRastro, matched by position alone: a column added,
// removed or moved here needs the same change there. The texts hold accents, hence fromUtf8 where
// they are read.
constexpr TColuna Colunas[] = {
    {"Salto", "Número do salto (TTL)"},
    {"Host", "Quem respondeu neste salto; ??? quando ninguém respondeu"},
    {"Loss%", "Sondas sem resposta, em porcentagem das enviadas"},
    {"Snt", "Sondas enviadas"},
    {"Last", "Tempo da última resposta (ms)"},
    {"Avg", "Tempo médio das respostas (ms)"},
    {"Best", "Menor tempo (ms)"},
    {"Wrst", "Maior tempo (ms)"},
    {"StDev", "Desvio padrão dos tempos (ms)"},
};

QTableWidget *TabelaDoRastro(const TRastro &XRastro, QWidget *XPai)
{
    // Rows and columns are fixed up front because setItem ignores a cell outside the table's size.
    // A trace with no hops gives a table of headers only.
    auto *T = new QTableWidget(int(XRastro.FSaltos.size()), int(std::size(Colunas)), XPai);
    for (int C = 0; C < int(std::size(Colunas)); ++C) {
        auto *Cabecalho = new QTableWidgetItem(QString::fromUtf8(Colunas[C].FNome));
        Cabecalho->setToolTip(QString::fromUtf8(Colunas[C].FDica));
        T->setHorizontalHeaderItem(C, Cabecalho);
    }
    T->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    T->setEditTriggers(QAbstractItemView::NoEditTriggers);
    T->setSelectionBehavior(QAbstractItemView::SelectRows);
    T->verticalHeader()->hide();
    for (int L = 0; L < int(XRastro.FSaltos.size()); ++L) {
        const TSaltoRastro &S = XRastro.FSaltos[size_t(L)];
        const TEstatisticaSalto E = EstatisticaDoSalto(S);
        QString TmpHost = S.FEndereco.empty() ? QStringLiteral("???") : QString::fromStdString(S.FEndereco);
        if (S.FInalcancavel)
            TmpHost += QStringLiteral(" (inalcançável)");
        // One text per entry of Colunas, in its order. The loss keeps one decimal: 1 probe lost of
        // 3 reads "33.3%".
        const QString Celulas[] = {QString::number(S.FTtl),
                                   TmpHost,
                                   QString::number(E.PerdaPct(), 'f', 1) + QLatin1Char('%'),
                                   QString::number(E.Enviados()),
                                   TextoMs(E.UltimoMs()),
                                   TextoMs(E.MediaMs()),
                                   TextoMs(E.MelhorMs()),
                                   TextoMs(E.PiorMs()),
                                   TextoMs(E.DesvioMs())};
        for (int C = 0; C < int(std::size(Celulas)); ++C) {
            auto *Item = new QTableWidgetItem(Celulas[C]);
            // Column 1 is the host, text that reads from the left; the numbers line up on the
            // right.
            if (C != 1)
                Item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            T->setItem(L, C, Item);
        }
    }
    return T;
}

} // namespace

// Qt::Window gives it a frame of its own even with a parent, which still deletes it.
TVistaRastros::TVistaRastros(QWidget *XParent) : QWidget(XParent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Rota da queda - Velmora"));
    resize(720, 420);
    LblTitulo = new QLabel(this);
    LblTitulo->setWordWrap(true);
    LblCausas = new QLabel(this);
    LblCausas->setWordWrap(true);
    LblCausas->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LblSemRastros = new QLabel(QStringLiteral("Nenhum rastro da rota foi guardado com esta queda."), this);
    Abas = new QTabWidget(this);
    BtnCopiar = new QPushButton(QStringLiteral("Copiar"), this);
    BtnCopiar->setToolTip(QStringLiteral("Copia a tabela da rota mostrada, como texto"));
    auto *Base = new QHBoxLayout;
    Base->addStretch();
    Base->addWidget(BtnCopiar);
    auto *Layout = new QVBoxLayout(this);
    Layout->addWidget(LblTitulo);
    Layout->addWidget(LblCausas);
    Layout->addWidget(LblSemRastros);
    Layout->addWidget(Abas, 1);
    Layout->addLayout(Base);
    connect(BtnCopiar, &QPushButton::clicked, this, [this] {
        // Looked up at the click, so it follows the tab now in front. With no tabs currentIndex is
        // -1, and nothing is copied.
        const int I = Abas->currentIndex();
        if (I >= 0 && size_t(I) < FRastros.size())
            QApplication::clipboard()->setText(TextoRastro(FRastros[size_t(I)]));
    });
}

// Replaces whatever the last call left, so one window serves outage after outage. Table pointers
// got from Tabela before the call are dangling after it.
void TVistaRastros::Mostrar(const QString &XTitulo, const std::vector<TCausaHistorico> &XCausas,
                            const std::vector<TRastro> &XRastros)
{
    LblTitulo->setText(XTitulo);
    QStringList TmpCausas;
    // Both values go in one arg call: a "%1" inside the cause's text is left as it is, which
    // chained calls would replace.
    for (const TCausaHistorico &C : XCausas)
        TmpCausas << QStringLiteral("%1 — %2").arg(Hora(C.FQuandoMs), QString::fromStdString(C.FTexto));
    LblCausas->setText(TmpCausas.isEmpty() ? QStringLiteral("Nenhuma causa avaliada nesta queda.")
                                           : TmpCausas.join(u'\n'));
    FRastros = XRastros;
    while (Abas->count() > 0) {
        // removeTab only takes the page out of the tabs without deleting it, so the pointer is
        // fetched first and the page, with its table, deleted here.
        QWidget *Pagina = Abas->widget(0);
        Abas->removeTab(0);
        delete Pagina;
    }
    for (const TRastro &R : XRastros) {
        auto *Pagina = new QWidget;
        auto *Layout = new QVBoxLayout(Pagina);
        const QString TmpDestino = QString::fromStdString(R.FDestino);
        Layout->addWidget(new QLabel(R.FAlcancou ? QStringLiteral("Rota até %1: o destino respondeu.").arg(TmpDestino)
                                                 : QStringLiteral("Rota até %1: o destino não respondeu.").arg(TmpDestino),
                                     Pagina));
        Layout->addWidget(TabelaDoRastro(R, Pagina), 1);
        // addTab takes ownership of the page, created without a parent. Any moment other than
        // NoRetorno is titled as the alarm's.
        Abas->addTab(Pagina, QStringLiteral("%1 %2")
                                 .arg(R.FMomento == TRastro::NoRetorno ? QStringLiteral("No retorno")
                                                                       : QStringLiteral("No alarme"),
                                      Hora(R.FQuandoMs)));
    }
    LblSemRastros->setVisible(XRastros.empty());
    Abas->setVisible(!XRastros.empty());
    BtnCopiar->setEnabled(!XRastros.empty());
}

// Relies on each page holding a single table. A negative index also gives nullptr.
QTableWidget *TVistaRastros::Tabela(int XIndice) const
{
    QWidget *Pagina = XIndice >= 0 && XIndice < Abas->count() ? Abas->widget(XIndice) : nullptr;
    return Pagina ? Pagina->findChild<QTableWidget *>() : nullptr;
}
