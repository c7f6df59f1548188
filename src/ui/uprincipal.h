#pragma once

#include "core/Saidas.h"
#include "core/agenda/Agenda.h"
#include "core/monitor/Monitor.h"
#include "core/monitor/MyResul.h"
#include "core/monitor/PingThread.h"
#include "ui/Controles.h"

#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTime>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

class QMenu;
class TPaginaHistorico;
class TPaginaRota;

// The main window: its controls, and what they show of the run (TMonitor),
// of where its cycles go (TSaidas) and of the address book (TAgenda).
class TFrmPrincipal : public QWidget {
    Q_OBJECT
public:
    // XDiretorio holds the address book, the settings and the alarm sound,
    // as a portable copy has them.
    explicit TFrmPrincipal(const QString &XDiretorio, QWidget *Parent = nullptr);
    // The program passes where its copy keeps them (LocalizarArquivos).
    explicit TFrmPrincipal(const TLocaisArquivos &XLocais, QWidget *Parent = nullptr);
    ~TFrmPrincipal() override;

    QGroupBox *GroupBox1;
    QLabel *LblEndereco;
    TComboCloseUp *EditEndereco;
    QLabel *LblDescricao;
    QLineEdit *EditDescricao;
    QLabel *LblTelegram;
    QLineEdit *EditTelegram;
    QPushButton *BtnTestar;
    TTagButton *BtnIniciar;
    QGroupBox *GroupBox2;
    TShape *Shape1;
    TShape *Shape2;
    TShape *Shape3;
    TPageControl *PageControl;
    QWidget *TabStatus;
    QWidget *TabResult;
    TPaginaHistorico *TabHistorico;
    TPaginaRota *TabRota;
    QFrame *Panel1;
    QFrame *Panel2;
    QPlainTextEdit *MemStatus;
    QPlainTextEdit *MemResult;
    TStatusBar *StatusBar1;

    void BtnIniciarClick();
    void BtnTestarClick();
    void EditEnderecoCloseUp();
    void StatusBar1DblClick();
    void SetPanel(bool Value);

    // Starts a run (XTeste: one cycle) and returns; ExecucaoTerminada says when it ended.
    void Executar(bool XTeste);
    // A cycle on IP starts: the log is cleared and the address book learns it.
    void Ping(const QString &IP);
    void SetStatus(int Value);
    void SetLedState(TKeyType KeyCode, bool bOn);
    void Totalizar(bool XResult);
    void SetEndereco();
    // XEvento names the message for the webhook: alarme, retorno, degradada, normalizada.
    void EnviarMenssagem(const QString &XMsg, const QString &XEvento = QStringLiteral("alarme"));

    void StatusClear();
    void StatusInit();
    void StatusAdd(const QString &XTexto, bool XAddCab);

    const TMyResul &Resultado() const { return FMonitor->Resultado(); }
    bool Executando() const { return FMonitor->Executando(); }
    const QStringList &Enderecos() const { return FEnderecos.Entradas(); }
    int32_t NumFalha() const { return FNumFalha; }
    bool ComFalha() const { return FComFalha; }
    // The alarm latch as the window shows it: a keyboard light may not be
    // seen (Wayland, laptops, remote desktops).
    // Above the status bar: the latch, the pause, the degraded link and the
    // held messages, each whole.
    QWidget *FaixaAvisos;
    QLabel *LblAlarme;
    // Beside the latch while an alarmed outage goes on: its repeats are silenced.
    QPushButton *BtnReconhecer;
    // "Pausar alarmes" (15 min, 1 h, 4 h, until a time, until the next
    // start), "Retomar alarmes" while paused; and what the pause is.
    QToolButton *BtnPausa;
    QLabel *LblPausa;
    QMenu *MenuPausa; // also the tray's
    // "Alarmes pausados até 14:30" while paused, else empty.
    QString TextoPausa() const { return FSaidas->TextoPausa(); }
    bool PausarPor(int XMinutos);
    bool PausarAte(const QTime &XHora);
    bool PausarAteIniciar();
    bool RetomarAlarmes();
    // A degraded link ([Alerta] of Velmora.ini), in yellow while it lasts.
    QLabel *LblDegradada;
    // Telegram messages held until the Bot API replies ("Reenviar=1").
    QLabel *LblPendentes;
    TFilaTelegram *FilaTelegram() const { return FSaidas->Fila(); }

    // For the tray and the command line, which see nothing else of the window.
    // The host to watch, as "--iniciar ADDRESS:DESCRIPTION" gives it.
    void DefinirAlvo(const QString &XEndereco, const QString &XDescricao);
    // Starts a run as the Start button does, unless one is running.
    void Iniciar();
    // "127.0.0.1 [router]": what is watched.
    QString TextoAlvo() const;
    // The light's three colours, top to bottom.
    std::array<QColor, 3> CoresSemaforo() const;
    // While an alarmed outage goes on: silences its repeats until the host answers.
    bool PodeReconhecer() const { return FSaidas->Alertas().PodeReconhecer(); }
    void Reconhecer();
    // "Conexão degradada desde …" while the link is degraded, else empty.
    QString TextoDegradada() const { return FSaidas->Alertas().TextoDegradada(); }
    // Where the break of the outage under way is: "o roteador 192.168.0.1
    // também não responde"; empty while the host answers or before it is judged.
    QString TextoCausa() const { return FSaidas->TextoDaCausa(); }
    // Where each cycle goes (tests follow its witnesses and traces).
    TSaidas *Saidas() const { return FSaidas; }
    const TAlertas &Alertas() const { return FSaidas->Alertas(); }

    // The history window, over the watched host (the page's button, the tray).
    void AbrirHistorico();
    // "Configurações…" (tray, status bar menu, Ctrl+,): not modal.
    void AbrirConfiguracoes();
    QWidget *DialogoConfiguracoes() const { return FDialogoConfiguracoes; }
    // Reads Velmora.ini again and applies it, also in the middle of a run.
    void AplicarConfiguracao();
    QWidget *JanelaHistorico() const { return FJanelaHistorico; }
    // Velmora.db, beside the address book.
    QString ArquivoHistorico() const { return FLocais.ArquivoHistorico(); }
    // The writer, opened with the first cycle; null before.
    THistorico *Historico() const { return FSaidas->Historico(); }

    // For tests and the benchmark only: deterministic echo answers and
    // shortened pauses. The program keeps the real socket and the real pauses.
    // Probes answered by XEcho (tests, pictures): the witnesses of a silent
    // host ask it too, and trace nothing unless XRotas is given.
    void DefinirEcho(TEchoFunc XEcho, IRotas *XRotas = nullptr)
    {
        FSaidas->DefinirSondas(XEcho, XRotas);
        FMonitor->DefinirEco(std::move(XEcho));
    }
    void DefinirDivisorPausa(int XDivisor) { FMonitor->DefinirDivisorPausa(XDivisor); }
    // A host name looked up again every XIntervaloMs instead of 5 minutes.
    void DefinirIntervaloResolucao(int XIntervaloMs, int XPrazoMs = TResolvedorPeriodico::PrazoPadraoMs)
    {
        FMonitor->DefinirResolvedor(Servicos().FResolvedor, XIntervaloMs, XPrazoMs);
    }

signals:
    // After every evaluated cycle, once the light shows its answers.
    void CicloAvaliado(int XRespostas);
    // The alarms were paused or resumed (here, in another window, or as the time ran out).
    void PausaMudou();
    // A run (or a Test) has ended and the buttons are back.
    void ExecucaoTerminada();

protected:
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *XObjeto, QEvent *XEvento) override;
    void resizeEvent(QResizeEvent *XEvento) override;

private:
    void FormCreate();
    void FormDestroy();
    void CriarControles();
    // Status bar, band and pages for the window's size and the band's lines.
    void Dispor();
    bool FDispondo = false;
    QString FTextoAlarme;   // the latch: "Alarme: perda de conexão em …"
    QString FErroExecucao;  // what ended the last run, in the status bar until a cycle goes out
    QString FReconhecidoAs; // " — Alarme reconhecido às …" while acknowledged
    QString FCausaAlarme;   // " — o roteador … também não responde": the latest alarm's cause
    // The latch's line: the alarm, its cause, the acknowledgement.
    void MostrarLatch();
    void PreencherListaEnderecos();
    // Writes the book and shows what other windows saved; XSaida: the
    // window is going away (errors also go to stderr, the list stays as is).
    void SalvarAgenda(bool XSaida);
    // An "address:description" typed or pasted into the address field goes
    // to the two fields, as choosing it from the list does.
    void DividirPar();
    void RemoverEntrada(int XIndice);
    void ConfigurarAcessibilidade();
    void EnviarTeste();
    // What the fields say a message is about, and the chat typed for it.
    TAlvoMensagem AlvoMensagem() const;
    void MostrarErroTelegram(int XBot, const QString &XTexto);
    // A file of ours could not be written: said, and kept with the others.
    void AvisarArquivo(const QString &XTexto);
    QStringList FAvisosArquivos;
    void MostrarAlarme();
    // All three circles white: no cycle to show.
    void ApagarSemaforo();
    // The degraded line and the acknowledge button, as the alert state has them.
    void MostrarAlertas();
    void MostrarPausa();
    // A pause not written: said in the status bar.
    bool Pausa(bool XGravou, const QString &XErro);
    void EscolherHoraPausa();
    void CicloCompleto(int XRespostas, const std::vector<TPingResult> &XResultados);
    void FimExecucao(const QString &XErro);

    TMonitor *FMonitor = nullptr;
    TSaidas *FSaidas = nullptr;
    bool FTeste = false;
    bool FLimparLog = false; // a cycle began: its first line clears the log
    // "Retomado após …", "router.lan agora é …": for the log with the next line.
    QStringList FNotas;
    QString FSavBuf; // the last evaluated cycle's log, shown again at the end
    int32_t FNumFalha = 0;
    bool FComFalha = false;
    TAgenda FEnderecos;
    QString FArquivoIP;
    // The entry last chosen from the list: its description may be longer
    // than the field takes, and starting must not save a cut copy of it.
    QString FEscolhaEndereco, FEscolhaDescricao;
    qsizetype FTamanhoDigitado = 0; // of the address field, to tell a paste from a key
    QString FDiretorio; // holds Velmora.ini
    TLocaisArquivos FLocais;
    int FFalhasHeartbeat = 0;
    void AtualizarDicaBarra();
    QPointer<QWidget> FJanelaHistorico;
    QPointer<QWidget> FDialogoConfiguracoes;
    QStringList FFalhasLocais; // said once each in the status bar
    // The open error box of each bot (0 for a sender without a number) and
    // how many errors it stands for.
    std::array<QPointer<QMessageBox>, 3> FCaixasTelegram;
    std::array<int, 3> FErrosTelegram{};
    int FLinhasStatus = 0;
};
