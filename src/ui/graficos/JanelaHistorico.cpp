/*
 * Shows the recorded history of one probed address in a window with a chart, a table of outages
 * and export buttons, and hands the chart module's function table to the program. A change of
 * range goes through MostrarFaixa, which fixes the limits and the live mode and calls Recarregar;
 * that queues a read on a worker thread, and the answer returns to the UI thread through NaJanela
 * and lands in MostrarDados. Requests carry a number, so an answer overtaken by a newer request is
 * dropped. Workers get copies of the address and range plus a guarded pointer, never the window's
 * fields. Reading for the chart, exporting or erasing, and reading routes each have a worker of
 * their own.
 */
#include "ui/graficos/JanelaHistorico.h"

#include "ui/graficos/DialogoArquivo.h"
#include "ui/graficos/GraficoHistorico.h"
#include "ui/graficos/InterfaceGraficos.h"
#include "ui/graficos/VistaRastros.h"
#include "core/agenda/Enderecos.h"
#include "core/comum/ArquivoCompartilhado.h"
#include "core/resolucao/Nomes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// A thread of the window's that runs one piece of work at a time with a
// reader of its own (an SQLite connection belongs to the thread that opened
// it). A piece asked for while another runs waits; a newer one takes the
// waiting one's place. The window's end cancels what runs and waits for it:
// exports stop between spans of rows.
class TTrabalhadorHistorico {
public:
    using TTarefa = std::function<void(TLeitorHistorico &XLeitor, const std::atomic<bool> &XCancelado)>;

    // Keeps the path and nothing more: the thread and its connection come with the first Pedir, so
    // a worker that is never used costs neither.
    explicit TTrabalhadorHistorico(const QString &XArquivoDb) : FArquivoDb(XArquivoDb) {}

    // Ends the thread in a fixed order: the end flag and the emptied slot under the lock, then the
    // cancel flag for a piece already running, then the wake-up and the join. The join can last as
    // long as the running piece takes to notice the cancel flag.
    ~TTrabalhadorHistorico()
    {
        {
            // FFim is set under the mutex so that the change cannot fall between the thread's test
            // of the condition and its going to sleep, which would lose the wake-up and leave the
            // join waiting forever.
            std::lock_guard TmpTrava(FMutex);
            FFim = true;
            FProxima = nullptr;
        }
        // Stays set for good: this object takes no more work after it.
        FCancelado.store(true);
        FMudou.notify_one();
        // Without a single Pedir there is no thread to join.
        if (FThread.joinable())
            FThread.join();
    }

    // Puts a piece of work in the one waiting slot and returns at once. A piece still in the slot
    // is destroyed without running, so callers whose work must not displace one another need
    // separate workers. Call it from the thread that owns the object: the start of the thread
    // below is not under the lock.
    void Pedir(TTarefa XTarefa)
    {
        {
            std::lock_guard TmpTrava(FMutex);
            FProxima = std::move(XTarefa);
        }
        // On the first call nobody listens yet; the new thread tests the slot before it sleeps, so
        // the piece is still found.
        FMudou.notify_one();
        if (!FThread.joinable())
            FThread = std::thread([this] { Rodar(); });
    }

private:
    // The thread's loop: sleep until there is work or the end, take the piece out under the lock,
    // run it without the lock.
    void Rodar()
    {
        // Built here and not in the constructor, so that the reader belongs to this thread; it
        // serves every piece the thread runs.
        TLeitorHistorico TmpLeitor(FArquivoDb);
        for (;;) {
            TTarefa TmpTarefa;
            {
                std::unique_lock TmpTrava(FMutex);
                FMudou.wait(TmpTrava, [this] { return FFim || FProxima; });
                // The end is tested before the slot, so the thread leaves even when both are set.
                if (FFim)
                    return;
                TmpTarefa = std::move(FProxima);
                // A moved-from std::function has an unspecified state; without the explicit reset
                // the wait could take it for new work.
                FProxima = nullptr;
            }
            // Run with the mutex free, so Pedir on the UI thread does not wait for a long read.
            TmpTarefa(TmpLeitor, FCancelado);
        }
    }

    const QString FArquivoDb;
    // Guards FProxima and FFim; FCancelado is atomic because a running piece reads it without the
    // lock.
    std::mutex FMutex;
    std::condition_variable FMudou;
    // The waiting piece; empty means there is none.
    TTarefa FProxima;
    bool FFim = false;
    std::atomic<bool> FCancelado{false};
    std::thread FThread;
};

namespace {

int64_t AgoraMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A range ending this close to now is "now": live.
constexpr int64_t FolgaAoVivoMs = 5000;

// The zone the times are in: "UTC−03:00", "UTC+05:30", "UTC".
QString TextoFuso(int64_t XMs)
{
    // The offset in force at XMs itself, so a range in summer time shows that offset even when
    // read in winter.
    const int S = QDateTime::fromMSecsSinceEpoch(XMs).offsetFromUtc();
    if (S == 0)
        return QStringLiteral("UTC");
    // Minutes without the sign, which is written apart: −10800 s gives 180 and "UTC−03:00", 19800
    // s gives 330 and "UTC+05:30".
    const int M = std::abs(S) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(S < 0 ? QStringLiteral("−") : QStringLiteral("+"))
        .arg(M / 60, 2, 10, QLatin1Char('0'))
        .arg(M % 60, 2, 10, QLatin1Char('0'));
}

// In local time, the zone TextoFuso names beside it.
QString Hora(int64_t XMs)
{
    return QDateTime::fromMSecsSinceEpoch(XMs).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// As many slices as the chart has pixels across, within reason.
int FatiasPara(const QWidget *XGrafico)
{
    // A chart 900 pixels wide asks for 900 slices. The lower limit keeps a chart that has no real
    // width yet from asking for almost none, the upper one bounds the work on very wide screens.
    return std::clamp(XGrafico->width(), 60, 2000);
}

// From a worker: XFazer runs on the UI thread, if the window is still there.
template <typename TFazer>
void NaJanela(const QPointer<TJanelaHistorico> &XJanela, TFazer XFazer)
{
    // The call is posted to the application object, which outlives the window, and the guarded
    // pointer is tested on the UI thread, where the window is also destroyed. Testing it on the
    // worker would leave a gap in which the window could go away before its use.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [XJanela, XFazer = std::move(XFazer)] {
            if (XJanela)
                XFazer(XJanela.data());
        },
        Qt::QueuedConnection);
}

// The CSV of the cycles or the minutes of [XDeMs, XAteMs), read a span at a
// time so that a closed window stops it soon; the text is the one the CSV
// functions give for all the rows at once. Nothing when cancelled.
std::optional<QByteArray> TextoCsv(TLeitorHistorico &XLeitor, TJanelaHistorico::TExportacao XTipo,
                                   const QString &XEndereco, int64_t XDeMs, int64_t XAteMs,
                                   const std::atomic<bool> &XCancelado)
{
    // Outages are read in one go and not by spans; the cancel flag is tested before the traces of
    // each one are read.
    if (XTipo == TJanelaHistorico::TExportacao::Quedas) {
        const std::vector<TQueda> TmpQuedas = XLeitor.Quedas(XEndereco, XDeMs, XAteMs);
        std::map<int64_t, std::vector<TRastro>> TmpRastros;
        for (const TQueda &Q : TmpQuedas) {
            if (XCancelado.load())
                return std::nullopt;
            TmpRastros[Q.FId] = XLeitor.Rastros(Q.FId);
        }
        return CsvQuedas(XEndereco, TmpQuedas, TmpRastros);
    }
    const bool TmpCiclos = XTipo == TJanelaHistorico::TExportacao::Ciclos;
    // Spans of a few thousand rows: wider where the file has few of them
    // (cycles are kept for fewer days than a range may cover).
    constexpr int64_t Linhas = 4000;
    // The starting step: an hour of cycles or a day of minutes. The loop then adapts it to the
    // number of rows it finds.
    int64_t TmpPasso = TmpCiclos ? 3600 * 1000LL : 24 * 3600 * 1000LL;
    QByteArray TmpCsv;
    int64_t TmpDe = XDeMs;
    // The test is at the end so that the body runs at least once: an empty range still yields what
    // the CSV function gives for no rows.
    do {
        if (XCancelado.load())
            return std::nullopt;
        // The last span is cut at XAteMs. With a step of 24 h and 30 h to read, the spans are 24 h
        // and 6 h.
        const int64_t TmpAte = XAteMs - TmpDe > TmpPasso ? TmpDe + TmpPasso : XAteMs;
        int64_t TmpLinhas = 0;
        QByteArray TmpParte;
        if (TmpCiclos) {
            const std::vector<TCicloHistorico> TmpLidos = XLeitor.Ciclos(XEndereco, TmpDe, TmpAte);
            TmpLinhas = int64_t(TmpLidos.size());
            TmpParte = CsvCiclos(XEndereco, TmpLidos);
        } else {
            const std::vector<TResumoMinuto> TmpLidos = XLeitor.Minutos(XEndereco, TmpDe, TmpAte);
            TmpLinhas = int64_t(TmpLidos.size());
            TmpParte = CsvMinutos(XEndereco, TmpLidos);
        }
        // Every part begins with the header line: the text keeps the first.
        TmpCsv.append(TmpCsv.isEmpty() ? QByteArrayView(TmpParte)
                                       : QByteArrayView(TmpParte).sliced(TmpParte.indexOf('\n') + 1));
        // Fewer than 2000 rows double the next step, more than 8000 halve it. A day with one row a
        // minute has 1440, so the step grows to two days; those have 2880 rows, and it stays
        // there. The bounds are tested before the change, so a step can end somewhat past them,
        // such as 32 days after 16.
        if (TmpLinhas < Linhas / 2 && TmpPasso < 30 * 24 * 3600 * 1000LL)
            TmpPasso *= 2;
        else if (TmpLinhas > Linhas * 2 && TmpPasso > 60 * 1000)
            TmpPasso /= 2;
        // The next span starts exactly where this one ended, at the old step's limit even if the
        // step has just changed.
        TmpDe = TmpAte;
    } while (TmpDe < XAteMs);
    return TmpCsv;
}

} // namespace

// Rounds to the nearest second before it splits, so the parts agree: 3599600 ms is 3600 s and
// reads "1h 00m 00s", not 59 minutes and 60 seconds. 65400 ms reads "1m 05s". A negative length,
// as after a clock set back, reads "0s".
QString TextoDuracao(int64_t XMs)
{
    const int64_t S = std::max<int64_t>(0, (XMs + 500) / 1000);
    if (S >= 3600)
        return QStringLiteral("%1h %2m %3s").arg(S / 3600).arg(S / 60 % 60, 2, 10, QLatin1Char('0')).arg(S % 60, 2, 10,
                                                                                                       QLatin1Char('0'));
    if (S >= 60)
        return QStringLiteral("%1m %2s").arg(S / 60).arg(S % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1s").arg(S);
}

// The order matters: IntervaloInicial walks from the shortest up and names 24 h by its index, and
// the buttons pass their index to MostrarIntervalo.
const std::vector<std::pair<QString, int64_t>> &TJanelaHistorico::Intervalos()
{
    static const std::vector<std::pair<QString, int64_t>> TmpIntervalos{
        {QStringLiteral("10 min"), 10 * 60 * 1000LL},      {QStringLiteral("1 h"), 3600 * 1000LL},
        {QStringLiteral("6 h"), 6 * 3600 * 1000LL},        {QStringLiteral("24 h"), 24 * 3600 * 1000LL},
        {QStringLiteral("7 dias"), 7 * 24 * 3600 * 1000LL}, {QStringLiteral("30 dias"), 30 * 24 * 3600 * 1000LL},
        {QStringLiteral("1 ano"), 365 * 24 * 3600 * 1000LL}};
    return TmpIntervalos;
}

// Builds the controls, picks the address and the first range, and starts the first read. The
// signals are connected after the list is filled, so choosing the first address does not start a
// read; the MostrarFaixa at the end does. Three workers are used because each has one waiting
// slot: with a shared one, a live refresh could push out a waiting export.
TJanelaHistorico::TJanelaHistorico(const QString &XArquivoDb, const QString &XEndereco, QWidget *XParent)
    : QWidget(XParent, Qt::Window), FArquivoDb(XArquivoDb),
      FLeitura(std::make_unique<TTrabalhadorHistorico>(XArquivoDb)),
      FExportacao(std::make_unique<TTrabalhadorHistorico>(XArquivoDb)),
      FRotas(std::make_unique<TTrabalhadorHistorico>(XArquivoDb))
{
    setWindowTitle(QStringLiteral("Histórico - Velmora"));
    resize(900, 560);

    auto *Topo = new QHBoxLayout;
    Topo->addWidget(new QLabel(QStringLiteral("Endereço"), this));
    ComboEndereco = new QComboBox(this);
    ComboEndereco->setMinimumContentsLength(15);
    // A short list: read here, so the window opens with it.
    TLeitorHistorico TmpLeitor(XArquivoDb);
    QStringList TmpEnderecos = TmpLeitor.Enderecos();
    // The address asked for when it has data; else the one watched last.
    QString TmpEndereco = XEndereco;
    // A negative value stands for no cycles, whether no address was asked for or the one asked for
    // has none; the loop below then looks for the newest of the known ones.
    int64_t TmpUltimo = TmpEndereco.isEmpty() ? -1 : TmpLeitor.UltimoCiclo(TmpEndereco);
    if (TmpUltimo < 0) {
        for (const QString &E : TmpEnderecos) {
            if (const int64_t U = TmpLeitor.UltimoCiclo(E); U > TmpUltimo) {
                TmpUltimo = U;
                TmpEndereco = E;
            }
        }
    }
    // An address without history is still listed when no other has any, so the window shows what
    // it was opened for.
    if (!TmpEndereco.isEmpty() && !TmpEnderecos.contains(TmpEndereco))
        TmpEnderecos.prepend(TmpEndereco);
    // The address book is looked for in the database's own folder, and must be loaded before
    // AcrescentarEndereco uses the descriptions.
    FDescricoes = DescricoesDaAgenda(QFileInfo(XArquivoDb).dir().filePath(QStringLiteral("Enderecos.txt")));
    for (const QString &E : TmpEnderecos)
        AcrescentarEndereco(E);
    // findData gives −1 for an address not in the list, for instance an empty one; the first entry
    // is then taken.
    ComboEndereco->setCurrentIndex(std::max(0, ComboEndereco->findData(TmpEndereco)));
    Topo->addWidget(ComboEndereco);
    for (int I = 0; I < int(Intervalos().size()); ++I) {
        auto *Botao = new QPushButton(Intervalos()[size_t(I)].first, this);
        // As narrow as their text: the style's wide buttons would set the window's least width.
        Botao->setMinimumWidth(Botao->fontMetrics().horizontalAdvance(Botao->text()) + 24);
        // The index is captured by value, as the loop variable is gone when the button is clicked.
        connect(Botao, &QPushButton::clicked, this, [this, I] { MostrarIntervalo(I); });
        Topo->addWidget(Botao);
        BtnIntervalos.push_back(Botao);
    }
    BtnAoVivo = new QPushButton(QStringLiteral("Ao vivo"), this);
    BtnAoVivo->setCheckable(true);
    BtnAoVivo->setChecked(true);
    BtnAoVivo->setToolTip(QStringLiteral("Acompanha os dados mais novos; arrastar para o passado sai deste modo."));
    Topo->addWidget(BtnAoVivo);
    Topo->addStretch();
    BtnApagar = new QPushButton(QStringLiteral("Apagar…"), this);
    BtnApagar->setAccessibleName(QStringLiteral("Apagar histórico deste endereço"));
    BtnApagar->setToolTip(QStringLiteral("Apagar histórico deste endereço"));
    BtnApagar->setMinimumWidth(BtnApagar->fontMetrics().horizontalAdvance(BtnApagar->text()) + 24);
    Topo->addWidget(BtnApagar);
    ChkEscala = new QCheckBox(QStringLiteral("Escala completa"), this);
    ChkEscala->setToolTip(QStringLiteral("Mostra também os picos; normalmente a escala vai até o percentil 99."));
    ChkLog = new QCheckBox(QStringLiteral("Escala logarítmica"), this);
    ChkLog->setToolTip(QStringLiteral("Tempos em escala logarítmica: 1 ms e 100 ms legíveis no mesmo gráfico."));

    Grafico = new TGraficoHistorico(this);
    Grafico->setMinimumHeight(200);
    Grafico->Completar();
    TabelaQuedas = new QTableWidget(0, 5, this);
    TabelaQuedas->setHorizontalHeaderLabels({QStringLiteral("Início"), QStringLiteral("Fim"), QStringLiteral("Duração"),
                                             QStringLiteral("Alarme"), QStringLiteral("Causa")});
    TabelaQuedas->setToolTip(QStringLiteral("Clique duas vezes numa queda para ver suas causas e a rota"));
    TabelaQuedas->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    TabelaQuedas->horizontalHeader()->setStretchLastSection(true);
    TabelaQuedas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TabelaQuedas->setSelectionBehavior(QAbstractItemView::SelectRows);
    TabelaQuedas->verticalHeader()->hide();
    auto *Divisor = new QSplitter(Qt::Vertical, this);
    Divisor->addWidget(Grafico);
    Divisor->addWidget(TabelaQuedas);
    Divisor->setStretchFactor(0, 3);
    Divisor->setStretchFactor(1, 1);

    // The range's figures wrap in a line of their own: a longer text never
    // makes the window wider.
    LblNumeros = new QLabel(this);
    LblNumeros->setWordWrap(true);
    LblNumeros->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *Base = new QHBoxLayout;
    Base->addWidget(ChkEscala);
    Base->addWidget(ChkLog);
    BtnVerRota = new QPushButton(QStringLiteral("Ver rota…"), this);
    BtnVerRota->setToolTip(QStringLiteral("As causas da queda escolhida e a rota guardada com ela"));
    // Enabled by the table's selection, which AbrirQueda needs.
    BtnVerRota->setEnabled(false);
    Base->addWidget(BtnVerRota);
    Base->addStretch();
    Base->addWidget(new QLabel(QStringLiteral("Exportar:"), this));
    const std::pair<QString, TExportacao> Botoes[] = {{QStringLiteral("Ciclos (CSV)…"), TExportacao::Ciclos},
                                                      {QStringLiteral("Minutos (CSV)…"), TExportacao::Minutos},
                                                      {QStringLiteral("Quedas (CSV)…"), TExportacao::Quedas},
                                                      {QStringLiteral("Imagem (PNG)…"), TExportacao::Png}};
    for (const auto &[TmpTexto, TmpTipo] : Botoes) {
        auto *Botao = new QPushButton(TmpTexto, this);
        // Screen readers get the whole phrase: the last character, the ellipsis, is cut, and
        // "Ciclos (CSV)…" becomes "Exportar ciclos (csv)".
        Botao->setAccessibleName(QStringLiteral("Exportar ") + TmpTexto.chopped(1).toLower());
        connect(Botao, &QPushButton::clicked, this, [this, Tipo = TmpTipo] { Escolher(Tipo); });
        Base->addWidget(Botao);
        // Indexed by the enumerator's value, not by the button's place in the row.
        BtnExportar[size_t(TmpTipo)] = Botao;
    }
    LblAviso = new QLabel(this);
    LblAviso->setWordWrap(true);

    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Topo);
    Layout->addWidget(Divisor, 1);
    Layout->addWidget(LblNumeros);
    Layout->addLayout(Base);
    Layout->addWidget(LblAviso);

    // qOverload picks the setter, since the getter has the same name.
    connect(ChkEscala, &QCheckBox::toggled, Grafico, qOverload<bool>(&TGraficoHistorico::EscalaCompleta));
    connect(ChkLog, &QCheckBox::toggled, Grafico, qOverload<bool>(&TGraficoHistorico::EscalaLogaritmica));
    connect(Grafico, &TGraficoHistorico::FaixaPedida, this, &TJanelaHistorico::MostrarFaixa);
    // Turning it on keeps the width of the range and moves its right edge to now: a range of 6 h
    // in the past becomes the last 6 h. Turning it off leaves the range where it is and stops the
    // timer.
    connect(BtnAoVivo, &QPushButton::clicked, this, [this](bool XSim) {
        DefinirAoVivo(XSim);
        if (XSim) {
            const int64_t TmpAgora = AgoraMs();
            MostrarFaixa(TmpAgora - (FAteMs - FDeMs), TmpAgora);
        }
    });
    // Read again about once per slice of the range: new cycles show as they come.
    FVivo = new QTimer(this);
    // Each tick slides the range without changing its width; MostrarFaixa then sets the timer
    // again.
    connect(FVivo, &QTimer::timeout, this, [this] {
        const int64_t TmpAgora = AgoraMs();
        MostrarFaixa(TmpAgora - (FAteMs - FDeMs), TmpAgora);
    });
    connect(ComboEndereco, &QComboBox::currentIndexChanged, this, [this] { Recarregar(); });
    connect(BtnApagar, &QPushButton::clicked, this, &TJanelaHistorico::ApagarEndereco);
    connect(TabelaQuedas, &QTableWidget::cellDoubleClicked, this, [this](int XLinha, int) { AbrirQueda(XLinha); });
    // Follows deselection as well, so the button goes off when the selected rows vanish with a
    // shorter table.
    connect(TabelaQuedas, &QTableWidget::itemSelectionChanged, this,
            [this] { BtnVerRota->setEnabled(!TabelaQuedas->selectedItems().isEmpty()); });
    connect(BtnVerRota, &QPushButton::clicked, this, [this] { AbrirQueda(TabelaQuedas->currentRow()); });

    const int64_t TmpAgora = AgoraMs();
    MostrarFaixa(TmpAgora - Intervalos()[size_t(IntervaloInicial(TmpLeitor, TmpEndereco, TmpUltimo, TmpAgora))].second,
                 TmpAgora);
}

// Gives the index in Intervalos of the range the window opens with. XUltimoMs is the time of the
// newest cycle, negative when there is none.
int TJanelaHistorico::IntervaloInicial(TLeitorHistorico &XLeitor, const QString &XEndereco, int64_t XUltimoMs,
                                       int64_t XAgoraMs)
{
    if (XUltimoMs < 0)
        return 3; // nothing yet: the last 24 hours
    // The smallest that holds the newest stretch of cycles: its own span
    // before it has none (a fresh 15-minute run opens on "1 h").
    for (int I = 0; I < int(Intervalos().size()); ++I) {
        const int64_t P = Intervalos()[size_t(I)].second;
        // Two conditions for a length P: the newest cycle lies within the last P, and the P before
        // that holds no cycles. For a run started 15 minutes ago, "10 min" fails because there are
        // cycles between 20 and 10 minutes ago; "1 h" passes because there are none between 2 h
        // and 1 h ago.
        if (XAgoraMs - XUltimoMs <= P && XLeitor.ContarCiclos(XEndereco, XAgoraMs - 2 * P, XAgoraMs - P, 1) == 0)
            return I;
    }
    // History that reaches back without such a gap opens on the longest range.
    return int(Intervalos().size()) - 1;
}

// Maps each address's key to its description. An address book that cannot be loaded gives an empty
// map, and the list then shows bare addresses; of two entries with the same key the later one
// wins.
QMap<QString, QString> TJanelaHistorico::DescricoesDaAgenda(const QString &XArquivo)
{
    QMap<QString, QString> TmpDescricoes;
    QStringList TmpLista;
    QString TmpErro;
    if (!CarregarEnderecos(XArquivo, TmpLista, TmpErro))
        return TmpDescricoes;
    for (const QString &Entrada : TmpLista) {
        QString TmpEndereco, TmpDescricao;
        // Under the history's key: an address's or a name's one spelling.
        if (!SepararEntrada(Entrada, TmpEndereco, TmpDescricao) || TmpDescricao.isEmpty())
            continue;
        if (const QString TmpChave = ChaveDoAlvo(TmpEndereco); !TmpChave.isEmpty())
            TmpDescricoes.insert(TmpChave, TmpDescricao);
    }
    return TmpDescricoes;
}

// The text may carry the description, but the item's data is the bare address: lookups and queries
// must use the data.
void TJanelaHistorico::AcrescentarEndereco(const QString &XEndereco)
{
    const QString TmpDescricao = FDescricoes.value(XEndereco);
    ComboEndereco->addItem(TmpDescricao.isEmpty() ? XEndereco : XEndereco + QStringLiteral(" — ") + TmpDescricao,
                           XEndereco);
}

// The workers end first: what they still deliver finds no window.
TJanelaHistorico::~TJanelaHistorico() = default;

// Empty when the list has no current entry.
QString TJanelaHistorico::Endereco() const
{
    return ComboEndereco->currentData().toString();
}

// Selects the address, adding it first if it is not listed. The reload comes from the list's
// currentIndexChanged, so asking for the address already shown reads nothing again; the range
// stays as it was.
void TJanelaHistorico::MostrarEndereco(const QString &XEndereco)
{
    if (ComboEndereco->findData(XEndereco) < 0)
        AcrescentarEndereco(XEndereco);
    ComboEndereco->setCurrentIndex(ComboEndereco->findData(XEndereco));
}

// Asks first, with "No" as the default, then erases in the background. The address is taken before
// the question, so what is erased is what the question named.
void TJanelaHistorico::ApagarEndereco()
{
    const QString TmpEndereco = Endereco();
    if (TmpEndereco.isEmpty())
        return;
    if (QMessageBox::question(this, QStringLiteral("Apagar histórico"),
                              QStringLiteral("Apagar todo o histórico de %1 (ciclos, resumos e quedas)? Isto não pode "
                                             "ser desfeito.")
                                  .arg(ComboEndereco->currentText()),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Off until the answer arrives, so a second request for erasing cannot be queued meanwhile.
    BtnApagar->setEnabled(false);
    const QPointer<TJanelaHistorico> TmpJanela(this);
    // A window still writing may hold the file a moment: on the worker.
    FExportacao->Pedir([TmpJanela, TmpEndereco, TmpArquivo = FArquivoDb](TLeitorHistorico &, const std::atomic<bool> &) {
        QString TmpErro;
        const bool TmpOk = ApagarHistorico(TmpArquivo, TmpEndereco, &TmpErro);
        NaJanela(TmpJanela, [TmpOk, TmpErro, TmpEndereco](TJanelaHistorico *XJanela) {
            XJanela->BtnApagar->setEnabled(true);
            XJanela->LblAviso->setText(TmpOk ? QStringLiteral("Histórico de %1 apagado.").arg(TmpEndereco)
                                             : QStringLiteral("Histórico não apagado: %1").arg(TmpErro));
            // Done on failure as well, so the chart shows what the file holds now.
            XJanela->Recarregar();
            emit XJanela->Apagado(TmpOk);
        });
    });
}

// Stops the timer when live mode ends but does not start it: its interval depends on the range, so
// MostrarFaixa does that. setChecked does not emit clicked, so the button's handler is not entered
// again from here.
void TJanelaHistorico::DefinirAoVivo(bool XSim)
{
    FAoVivo = XSim;
    BtnAoVivo->setChecked(XSim);
    if (!XSim)
        FVivo->stop();
}

// The range ends now, so choosing an interval also returns to live mode.
void TJanelaHistorico::MostrarIntervalo(int XIndice)
{
    if (XIndice < 0 || size_t(XIndice) >= Intervalos().size())
        return;

    const int64_t TmpAgora = AgoraMs();
    MostrarFaixa(TmpAgora - Intervalos()[size_t(XIndice)].second, TmpAgora);
}

// The one place where the range is set: buttons, timer, wheel and drag all end here. It corrects
// the limits, stores them, decides on live mode and asks for the data.
void TJanelaHistorico::MostrarFaixa(int64_t XDeMs, int64_t XAteMs)
{
    // Never narrower than a few cycles, never wider than what is kept.
    constexpr int64_t Menor = 30 * 1000;
    constexpr int64_t Maior = 2LL * 365 * 24 * 3600 * 1000;
    // Too narrow a range is widened around its middle: 10 s from 100 s to 110 s becomes 90 s to
    // 120 s. Limits in reverse order give a negative width and are put right the same way.
    if (XAteMs - XDeMs < Menor) {
        const int64_t C = XDeMs + (XAteMs - XDeMs) / 2;
        XDeMs = C - Menor / 2;
        XAteMs = C + Menor / 2;
    }
    // Too wide a range keeps its right edge, so a live one stays live.
    if (XAteMs - XDeMs > Maior)
        XDeMs = XAteMs - Maior;
    FDeMs = XDeMs;
    FAteMs = XAteMs;
    // Live while the right edge is now; a range in the past leaves it.
    DefinirAoVivo(XAteMs >= AgoraMs() - FolgaAoVivoMs);
    // The interval is the range divided by 600, between 2 s and 60 s: 10 min would give 1 s and
    // gets 2 s, 1 h gives 6 s, 24 h would give 144 s and gets 60 s.
    if (FAoVivo)
        FVivo->start(int(std::clamp<int64_t>((XAteMs - XDeMs) / 600, 2000, 60000)));
    Recarregar();
}

// Asks the reading worker for the current address and range. During a quick zoom the requests
// replace one another in its slot, so the steps in between may never be read.
void TJanelaHistorico::Recarregar()
{
    // The number travels with the request; MostrarDados accepts the answer only if it is still the
    // latest.
    const uint64_t TmpPedido = ++FPedido;
    const QString TmpEndereco = Endereco();
    const int64_t TmpDe = FDeMs;
    const int64_t TmpAte = FAteMs;
    // The width is taken here because widgets may be touched only on the UI thread; the work below
    // gets copies.
    const int TmpFatias = FatiasPara(Grafico);
    const QPointer<TJanelaHistorico> TmpJanela(this);
    FLeitura->Pedir([TmpPedido, TmpEndereco, TmpDe, TmpAte, TmpFatias, TmpJanela,
                     TmpGancho = FGancho](TLeitorHistorico &XLeitor, const std::atomic<bool> &XCancelado) {
        TDadosGrafico TmpDados = DadosDoGrafico(XLeitor, TmpEndereco, TmpDe, TmpAte, TmpFatias);
        if (TmpGancho)
            TmpGancho(TEtapa::Grafico, XCancelado);
        NaJanela(TmpJanela, [TmpPedido, TmpDe, TmpAte, TmpDados = std::move(TmpDados)](TJanelaHistorico *XJanela) {
            XJanela->MostrarDados(TmpPedido, TmpDados, TmpDe, TmpAte);
        });
    });
}

// Fills title, chart, table and figures from one answer, so they describe the same range. The
// limits are the request's own, passed along with the data.
void TJanelaHistorico::MostrarDados(uint64_t XPedido, const TDadosGrafico &XDados, int64_t XDeMs, int64_t XAteMs)
{
    // Another range was asked for meanwhile: its answer is on its way.
    if (XPedido != FPedido)
        return;
    // The title says what and when, as the exported picture must.
    Grafico->DefinirTitulo(QStringLiteral("%1\n%2 a %3 (%4)")
                               .arg(ComboEndereco->currentText(), Hora(XDeMs), Hora(XAteMs), TextoFuso(XAteMs)));
    Grafico->Mostrar(XDados);

    // Rows beyond the new count are removed; the rest get new items below.
    TabelaQuedas->setRowCount(int(XDados.FQuedas.size()));
    int TmpAlarmes = 0;
    for (int L = 0; L < int(XDados.FQuedas.size()); ++L) {
        // Newest first: that is what one looks for.
        const TQueda &Q = XDados.FQuedas[XDados.FQuedas.size() - 1 - size_t(L)];
        TmpAlarmes += Q.FAlarme ? 1 : 0;
        QString TmpFim = Q.FFimMs < 0 ? QStringLiteral("em andamento") : Hora(Q.FFimMs);
        if (Q.FParada) {
            // Ended by a sleep or a stop of the program, or by the end of the run.
            const auto TmpPausa = std::find_if(XDados.FPausas.begin(), XDados.FPausas.end(), [&Q](const TPausaHistorico &P) {
                return P.FTipo != TPausaHistorico::Relogio && P.FInicioMs == Q.FFimMs;
            });
            TmpFim += TmpPausa == XDados.FPausas.end()           ? QStringLiteral(" (monitoramento parado)")
                      : TmpPausa->FTipo == TPausaHistorico::Suspenso ? QStringLiteral(" (suspenso)")
                                                                     : QStringLiteral(" (programa parado)");
        }
        // An outage without an end is measured up to now, so its duration grows with each live
        // refresh.
        const int64_t TmpDuracao = (Q.FFimMs < 0 ? AgoraMs() : Q.FFimMs) - Q.FInicioMs;
        // In the order of the column headers; AbrirQueda also reads the first three by position.
        const QString Celulas[] = {Hora(Q.FInicioMs), TmpFim, TextoDuracao(TmpDuracao),
                                   Q.FAlarme ? QStringLiteral("sim") : QStringLiteral("não"),
                                   QString::fromStdString(Q.FCausa)};
        for (int C = 0; C < 5; ++C) {
            auto *Item = new QTableWidgetItem(Celulas[C]);
            // The row keeps its outage: the list is read again as the range moves.
            Item->setData(Qt::UserRole, qlonglong(Q.FId));
            // The table takes ownership of the item and deletes the one it replaces.
            TabelaQuedas->setItem(L, C, Item);
        }
    }

    // Loss comes from the sums, not from the mean of the slices' percentages: 1 lost of 10 and 0
    // of 90 make 1%, where the mean would say 5%.
    int64_t TmpEnviados = 0, TmpPerdidos = 0;
    for (const TFatia &F : XDados.FFatias) {
        TmpEnviados += F.FEnviados;
        TmpPerdidos += F.FPerdidos;
    }
    // With nothing sent there is no percentage, and the division by zero is avoided.
    const QString TmpPerda =
        TmpEnviados == 0 ? QStringLiteral("sem ciclos neste intervalo")
                         : QStringLiteral("perda %1%").arg(QLocale().toString(100.0 * TmpPerdidos / TmpEnviados, 'f', 2));
    LblNumeros->setText(QStringLiteral("%1 a %2 (%3): %4 · %5 queda(s), %6 com alarme%7")
                            .arg(Hora(XDeMs), Hora(XAteMs), TextoFuso(XAteMs), TmpPerda)
                            .arg(XDados.FQuedas.size())
                            .arg(TmpAlarmes)
                            .arg(XDados.FDeCiclos ? QString() : QStringLiteral(" · resumos por minuto")));
    emit Carregado();
}

// Shows the causes and routes of the outage in a row. With no current row the index is −1 and
// nothing happens.
void TJanelaHistorico::AbrirQueda(int XLinha)
{
    const QTableWidgetItem *TmpItem = XLinha >= 0 ? TabelaQuedas->item(XLinha, 0) : nullptr;
    if (!TmpItem)
        return;
    // The id and the texts are copied now, since a live refresh may refill the table before the
    // answer comes.
    const int64_t TmpId = TmpItem->data(Qt::UserRole).toLongLong();
    const QString TmpTitulo = QStringLiteral("Queda de %1: %2, fim %3, duração %4")
                                  .arg(ComboEndereco->currentText(), TmpItem->text(),
                                       TabelaQuedas->item(XLinha, 1)->text(), TabelaQuedas->item(XLinha, 2)->text());
    // Has its own counter, apart from FPedido: a refresh of the chart must not discard a route the
    // user asked for.
    const uint64_t TmpPedido = ++FPedidoRota;
    const QPointer<TJanelaHistorico> TmpJanela(this);
    FRotas->Pedir([TmpJanela, TmpId, TmpTitulo, TmpPedido](TLeitorHistorico &XLeitor, const std::atomic<bool> &) {
        std::vector<TCausaHistorico> TmpCausas = XLeitor.Causas(TmpId);
        std::vector<TRastro> TmpRastros = XLeitor.Rastros(TmpId);
        NaJanela(TmpJanela, [TmpTitulo, TmpPedido, TmpCausas = std::move(TmpCausas),
                             TmpRastros = std::move(TmpRastros)](TJanelaHistorico *XJanela) {
            // Another outage was opened meanwhile; its answer is the one to show.
            if (TmpPedido != XJanela->FPedidoRota)
                return;
            // The view is made when there is none and filled again for later outages.
            if (!XJanela->VistaRastros)
                XJanela->VistaRastros = new TVistaRastros(XJanela);
            XJanela->VistaRastros->Mostrar(TmpTitulo, TmpCausas, TmpRastros);
            XJanela->VistaRastros->show();
            XJanela->VistaRastros->raise();
            emit XJanela->RotaMostrada();
        });
    });
}

// Returns false only when an export is already running. True means it was accepted, not that it
// succeeded: the result comes with the Exportado signal.
bool TJanelaHistorico::Exportar(TExportacao XTipo, const QString &XArquivo)
{
    if (FExportando)
        return false;
    // The picture is drawn from the widget, which ties it to the UI thread; it is finished, and
    // Exportado emitted, before this returns.
    if (XTipo == TExportacao::Png) {
        QString TmpErro;
        const bool TmpOk = ExportarPng(XArquivo, &TmpErro);
        Exportou(TmpOk,
                 TmpOk ? QStringLiteral("Exportado: %1").arg(XArquivo) : QStringLiteral("Erro: %1").arg(TmpErro));
        return true;
    }
    FExportando = true;
    // The PNG button goes off too; Exportou turns them all on again.
    for (QPushButton *Botao : BtnExportar)
        Botao->setEnabled(false);
    LblAviso->setText(QStringLiteral("Exportando %1…").arg(XArquivo));
    // Address and range are fixed here, so a live refresh or another choice in the list does not
    // change an export under way.
    const QString TmpEndereco = Endereco();
    const int64_t TmpDe = FDeMs;
    const int64_t TmpAte = FAteMs;
    const QPointer<TJanelaHistorico> TmpJanela(this);
    FExportacao->Pedir([XTipo, XArquivo, TmpEndereco, TmpDe, TmpAte, TmpJanela,
                        TmpGancho = FGancho](TLeitorHistorico &XLeitor, const std::atomic<bool> &XCancelado) {
        const std::optional<QByteArray> TmpCsv = TextoCsv(XLeitor, XTipo, TmpEndereco, TmpDe, TmpAte, XCancelado);
        if (TmpGancho)
            TmpGancho(TEtapa::Exportacao, XCancelado);
        // The window closed: nobody waits for the file.
        if (!TmpCsv || XCancelado.load())
            return;
        QString TmpErro;
        // The whole text is ready before the file is touched, so a cancelled read writes nothing.
        const bool TmpOk = GravarArquivo(XArquivo, *TmpCsv, &TmpErro);
        const QString TmpTexto =
            TmpOk ? QStringLiteral("Exportado: %1").arg(XArquivo) : QStringLiteral("Erro: %1").arg(TmpErro);
        NaJanela(TmpJanela, [TmpOk, TmpTexto](TJanelaHistorico *XJanela) { XJanela->Exportou(TmpOk, TmpTexto); });
    });
    return true;
}

// The common end of both kinds of export, on the UI thread, for success and failure alike. The
// state is reset before the signal, so a receiver may start the next export at once.
void TJanelaHistorico::Exportou(bool XOk, const QString &XTexto)
{
    FExportando = false;
    for (QPushButton *Botao : BtnExportar)
        Botao->setEnabled(true);
    LblAviso->setText(XTexto);
    emit Exportado(XOk, XTexto);
}

// The picture has the size the chart has on screen. XErro may be null.
bool TJanelaHistorico::ExportarPng(const QString &XArquivo, QString *XErro)
{
    if (Grafico->savePng(XArquivo, Grafico->width(), Grafico->height()))
        return true;
    if (XErro)
        *XErro = QStringLiteral("não foi possível gravar %1").arg(XArquivo);
    return false;
}

// Suggests a name and asks for the file; the export itself starts when one is chosen. The range is
// therefore the one shown at that moment, which in live mode is later than the click on the
// button.
void TJanelaHistorico::Escolher(TExportacao XTipo)
{
    const bool TmpPng = XTipo == TExportacao::Png;
    // Slashes and colons, which an address may contain, become underscores, since they separate
    // folders or are not allowed in file names on some systems.
    const QString TmpNome = QStringLiteral("velmora-%1-%2.%3")
                                .arg(QString(Endereco()).replace(u'/', u'_').replace(u':', u'_'),
                                     XTipo == TExportacao::Ciclos    ? QStringLiteral("ciclos")
                                     : XTipo == TExportacao::Minutos ? QStringLiteral("minutos")
                                     : XTipo == TExportacao::Quedas  ? QStringLiteral("quedas")
                                                                     : QStringLiteral("grafico"),
                                     TmpPng ? QStringLiteral("png") : QStringLiteral("csv"));
    const QString TmpPasta = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // open(), not exec(): a nested loop here would hold the monitoring loop
    // that runs below it on the same thread.
    auto *Dialogo = new QFileDialog(this, QStringLiteral("Exportar"), QDir(TmpPasta).filePath(TmpNome),
                                    TmpPng ? QStringLiteral("Imagem PNG (*.png)") : QStringLiteral("CSV (*.csv)"));
    Dialogo->setAcceptMode(QFileDialog::AcceptSave);
    Dialogo->setDefaultSuffix(TmpPng ? QStringLiteral("png") : QStringLiteral("csv"));
    // open() returns at once, so the dialog must delete itself when closed.
    Dialogo->setAttribute(Qt::WA_DeleteOnClose);
    TraduzirDialogo(Dialogo);
    connect(Dialogo, &QFileDialog::fileSelected, this, [this, XTipo](const QString &XArquivo) {
        // An export may have been started by the time the file is chosen; the refusal is then told
        // to the user.
        if (!Exportar(XTipo, XArquivo))
            LblAviso->setText(QStringLiteral("Aguarde o fim da exportação em andamento e exporte de novo."));
    });
    Dialogo->open();
}

// The module's entry table. The lambdas capture nothing, so they convert to plain function
// pointers, and the table is static, so the pointer stays valid after the return. The window is
// created without a parent, which leaves it to the caller.
const TModuloGraficos *TabelaGraficos()
{
    static const TModuloGraficos TmpTabela{
        [](QWidget *XPai) -> IGraficoHistorico * { return new TGraficoHistorico(XPai); },
        [](const QString &XArquivoDb, const QString &XEndereco) -> QWidget * {
            return new TJanelaHistorico(XArquivoDb, XEndereco);
        },
        [](QWidget *XJanela, const QString &XEndereco) {
            // A null pointer or a widget of another class is ignored.
            if (auto *J = qobject_cast<TJanelaHistorico *>(XJanela))
                J->MostrarEndereco(XEndereco);
        }};
    return &TmpTabela;
}
