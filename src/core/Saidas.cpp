#include "core/Saidas.h"

#include "core/mensagens/FilaTelegram.h"
#include "core/mensagens/Notificacao.h"
#include "core/metricas/Metricas.h"
#include "core/monitor/IPUtils.h"
#include "core/monitor/PingThread.h"
#include "core/resolucao/Nomes.h"
#include "core/rota/Rastreio.h"

#include <QDir>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// "8h 02m", "12m 05s", "35s".
QString DuracaoCurta(std::chrono::nanoseconds XDuracao)
{
    const qint64 S = std::chrono::duration_cast<std::chrono::seconds>(XDuracao).count();
    if (S >= 3600)
        return QStringLiteral("%1h %2m").arg(S / 3600).arg(S / 60 % 60, 2, 10, QLatin1Char('0'));
    if (S >= 60)
        return QStringLiteral("%1m %2s").arg(S / 60).arg(S % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1s").arg(S);
}

} // namespace

TSaidas::TSaidas(const TLocaisArquivos &XLocais, const QString &XTitulo, QObject *XParent)
    : QObject(XParent), FLocais(XLocais), FDiretorio(XLocais.FDirConfig),
      FMensageiro(new TMensageiro(XTitulo, this)), FTrabalhos(new TTrabalhos(this))
{
    FMensageiro->DefinirAviso([this](const QString &X) { emit Aviso(X); });
    FFimPausa.setSingleShot(true);
    connect(&FFimPausa, &QTimer::timeout, this, [this] {
        // A timer's range is shorter than a pause may be: armed again.
        DefinirPausa(PausaTerminou() ? TPausa{} : FPausa);
    });
    if (Servicos().FLuz)
        FLuz = Servicos().FLuz();
    if (Servicos().FSom)
        FSom = Servicos().FSom();
}

TSaidas::~TSaidas()
{
    Concluir();
}

void TSaidas::Concluir()
{
    // A second bot's copy still in its pause joins the hold first; what is
    // held stays in its file, exit does not wait for it.
    FMensageiro->Concluir();
    FMensageiro->DefinirFila(nullptr);
    FFila.reset();
    // Writes what is queued: nothing seen is lost on exit.
    FHistorico.reset();
    FMetricas.reset();
    FHeartbeat.reset();
}

QStringList TSaidas::Iniciar()
{
    FConfig = LerConfiguracao(FDiretorio);
    FCanais = LerCanais(FDiretorio, FConfig.FCaFile);
    FMensageiro->DefinirConfig(FConfig, FCanais);
    FAlertas = TAlertas(LerRegrasDegradacao(FDiretorio));
    FRegrasAlarme = LerRegrasAlarme(FDiretorio);
    FAlertas.DefinirConfirmacao(FRegrasAlarme.FConfirmarRetorno);
    DefinirPausa(LerPausa(FDiretorio));
    QStringList TmpAvisos = FCanais.FErros;
    TmpAvisos << IniciarExternos();
    FNotificador = Servicos().FNotificador ? Servicos().FNotificador(FConfig.FNotificarDesktop) : nullptr;
    TmpAvisos << IniciarFila();
    return TmpAvisos;
}

QStringList TSaidas::Aplicar()
{
    FConfig = LerConfiguracao(FDiretorio);
    FCanais = LerCanais(FDiretorio, FConfig.FCaFile);
    FMensageiro->DefinirConfig(FConfig, FCanais);
    // An open degraded span is judged again under the new rules, and closed
    // with its "normalizada" when they no longer find it.
    Avisar(FAlertas.DefinirRegras(LerRegrasDegradacao(FDiretorio)));
    emit AlertasMudaram();
    FRegrasAlarme = LerRegrasAlarme(FDiretorio);
    FAlertas.DefinirConfirmacao(FRegrasAlarme.FConfirmarRetorno);
    if (FHistorico)
        FHistorico->DefinirRetencao(LerRetencao(FDiretorio));
    // Paused or resumed in another window.
    DefinirPausa(LerPausa(FDiretorio));
    // The notifier keeps the id of what it showed last, to replace it.
    if (Servicos().FNotificador && (!FNotificador || FNotificador->Ligado() != FConfig.FNotificarDesktop))
        FNotificador = Servicos().FNotificador(FConfig.FNotificarDesktop);
    // The same hold goes on with the new bots and channels: a new one would
    // send again what this one has on its way. Without "Reenviar" it still
    // delivers what it holds, and new messages are sent once.
    QStringList TmpAvisos;
    if (FFila)
        FFila->DefinirConfig(FConfig, FCanais);
    else
        TmpAvisos = IniciarFila();
    TmpAvisos << IniciarExternos() << FCanais.FErros;
    return TmpAvisos;
}

QStringList TSaidas::IniciarFila()
{
    if (!FConfig.FReenviar)
        return {};
    FFila = std::make_unique<TFilaTelegram>(QDir(FDiretorio).filePath(QStringLiteral("Velmora.pendentes")), FConfig);
    FFila->DefinirCanais(FCanais);
    FMensageiro->DefinirFila(FFila.get());
    connect(FFila.get(), &TFilaTelegram::RetidasMudaram, this,
            [this](int N) { emit RetidasMudaram(N, FFila->TextoRetidas()); });
    // What loading finds joins the status line of the start.
    QStringList TmpAvisos;
    const auto TmpLigacao =
        connect(FFila.get(), &TFilaTelegram::Aviso, this, [&TmpAvisos](const QString &X) { TmpAvisos << X; });
    FFila->Carregar();
    disconnect(TmpLigacao);
    connect(FFila.get(), &TFilaTelegram::Aviso, this, &TSaidas::Aviso);
    return TmpAvisos;
}

QStringList TSaidas::IniciarExternos()
{
    const TConfigHeartbeat TmpHeartbeat = LerHeartbeat(FDiretorio, FConfig.FCaFile);
    QStringList TmpAvisos;
    if (!TmpHeartbeat.FErro.isEmpty())
        TmpAvisos << TmpHeartbeat.FErro;
    // Unchanged, the heartbeat goes on: a new one would call again at once,
    // and once more for an outage already told.
    const bool TmpIgual = TmpHeartbeat.FUrl == FConfigHeartbeat.FUrl &&
                          TmpHeartbeat.FSegundos == FConfigHeartbeat.FSegundos &&
                          TmpHeartbeat.FCaFile == FConfigHeartbeat.FCaFile;
    if (!TmpIgual) {
        // A new heartbeat takes over the old one's outage report, pace and
        // counts: a save during an alarm calls nothing again.
        std::unique_ptr<THeartbeat> TmpAnterior = std::move(FHeartbeat);
        if (!TmpHeartbeat.FUrl.empty()) {
            FHeartbeat = std::make_unique<THeartbeat>(TmpHeartbeat);
            if (TmpAnterior)
                FHeartbeat->Assumir(*TmpAnterior);
            FHeartbeat->DefinirAvisoFalha([this](int XFalhas) {
                QMetaObject::invokeMethod(this, [this, XFalhas] { emit FalhasHeartbeat(XFalhas); },
                                          Qt::QueuedConnection);
            });
        } else {
            emit FalhasHeartbeat(0);
        }
    }
    FConfigHeartbeat = TmpHeartbeat;
    // The writer goes on with the file it has; another file, another writer.
    const QString TmpMetricas = LerArquivoMetricas(FDiretorio);
    if (TmpMetricas == FArquivoMetricas && (FMetricas || TmpMetricas.isEmpty()))
        return TmpAvisos;
    FMetricas.reset();
    FArquivoMetricas = TmpMetricas;
    // A file that is not ours is said with the other settings' faults, and
    // kept with the files that failed.
    if (QString TmpErro; !TmpMetricas.isEmpty() && !TMetricas(TmpMetricas).Verificar(&TmpErro)) {
        TmpErro = QStringLiteral("Métricas não gravadas: %1").arg(TmpErro);
        TmpAvisos << TmpErro;
        emit AvisoArquivo(TmpErro);
    }
    if (!TmpMetricas.isEmpty()) {
        FMetricas = std::make_unique<TGravadorMetricas>(TmpMetricas, [this](const QString &XTexto) {
            QMetaObject::invokeMethod(this, [this, XTexto] { emit AvisoArquivo(XTexto); }, Qt::QueuedConnection);
        });
    }
    return TmpAvisos;
}

QString TSaidas::EnderecoDoHistorico() const
{
    return ChaveDoAlvo(Alvo().FEndereco);
}

bool TSaidas::AlvoEhNome() const
{
    return TipoDoAlvo(Alvo().FEndereco) == TTipoAlvo::Nome;
}

QString TSaidas::IpDoCiclo() const
{
    // Before any cycle, the key of a typed address is that address.
    const QString TmpIp = ChaveDoAlvo(FEnderecoAlertas);
    return TmpIp.isEmpty() && !AlvoEhNome() ? EnderecoDoHistorico() : TmpIp;
}

void TSaidas::InicioCiclo(const QString &XEndereco)
{
    // A name whose address moved is the same host: its outage goes on.
    const QString TmpQuem = AlvoEhNome() ? EnderecoDoHistorico() : XEndereco;
    if (TmpQuem != FQuemAlertas) {
        ReiniciarAlertas();
        FQuemAlertas = TmpQuem;
    }
    FEnderecoAlertas = XEndereco;
    FCicloAtual = TCicloAvaliado{};
    FCicloAtual.FInicio = AgoraContinuo();
    FTemCicloAtual = false;
    VerSono(FCicloAtual.FInicio);
    FCicloDescartado = FDormindo;
    FCicloAtual.FInicioMs = TempoMs(FCicloAtual.FInicio);
}

void TSaidas::InicioExecucao()
{
    FTemReferencia = FTemAncora = false;
    if (!FVigiaSono && Servicos().FVigiaSono)
        FVigiaSono = Servicos().FVigiaSono([this](bool XDormindo) { Dormir(XDormindo); });
}

void TSaidas::Ancorar(TAvisoRetorno::TInstante XAgora, int64_t XParedeMs)
{
    FTemAncora = true;
    FAncora = XAgora;
    FAncoraMs = XParedeMs;
}

int64_t TSaidas::TempoMs(TAvisoRetorno::TInstante XAgora)
{
    if (!FTemAncora)
        Ancorar(XAgora, AgoraMs());
    return FAncoraMs + std::chrono::duration_cast<std::chrono::milliseconds>(XAgora - FAncora).count();
}

void TSaidas::Dormir(bool XDormindo)
{
    if (XDormindo == FDormindo)
        return;
    FDormindo = XDormindo;
    const auto TmpAgora = AgoraContinuo();
    if (XDormindo) {
        // The cycle under way, if any, spans the sleep.
        FCicloDescartado = true;
        FInicioSono = TmpAgora;
        FInicioSonoMs = TempoMs(TmpAgora);
        return;
    }
    // No run under way: nothing to go on with.
    if (!FTemReferencia)
        return;
    Acordar(TPausaHistorico::Suspenso, FInicioSonoMs, TmpAgora - FInicioSono, TmpAgora);
    // The next cycle must not find this sleep again.
    FUltimoInicio = TmpAgora;
    FUltimoInicioMs = TempoMs(TmpAgora);
    FUltimoSonoNs = SonoNs();
    FUltimaParedeMs = AgoraMs();
}

bool TSaidas::VerSono(TAvisoRetorno::TInstante XAgora)
{
    bool TmpParou = false;
    const int64_t TmpSono = SonoNs();
    const int64_t TmpParede = AgoraMs();
    if (FTemReferencia) {
        const auto TmpDormido = std::chrono::nanoseconds(TmpSono - FUltimoSonoNs);
        const auto TmpPassou = XAgora - FUltimoInicio;
        const int64_t TmpInicioMs = FDormindo ? FInicioSonoMs : FUltimoInicioMs;
        if (TmpDormido > std::chrono::seconds(1)) {
            FDormindo = false; // the system's "awake" may come later: it is this wake
            Acordar(TPausaHistorico::Suspenso, TmpInicioMs, TmpDormido, XAgora);
            TmpParou = true;
        } else if (TmpPassou > std::chrono::milliseconds(LimiteParadoMs)) {
            Acordar(TPausaHistorico::Parado, TmpInicioMs, TmpPassou, XAgora);
            TmpParou = true;
        } else if (const int64_t TmpPasso =
                       TmpParede - FUltimaParedeMs -
                       std::chrono::duration_cast<std::chrono::milliseconds>(TmpPassou).count();
                   std::abs(TmpPasso) > 1000) {
            // The wall clock was set: said and kept, and no duration changes.
            emit Retomado(QStringLiteral("Relógio do sistema ajustado em %1%2")
                              .arg(TmpPasso > 0 ? QStringLiteral("+") : QStringLiteral("−"),
                                   DuracaoCurta(std::chrono::milliseconds(std::abs(TmpPasso)))));
            if (const QString TmpEndereco = EnderecoDoHistorico(); FHistorico && !TmpEndereco.isEmpty()) {
                const int64_t TmpAgoraMs = TempoMs(XAgora);
                FHistorico->Pausa(TmpEndereco, TPausaHistorico{TmpAgoraMs, TmpAgoraMs, TPausaHistorico::Relogio, TmpPasso});
            }
        }
    }
    FTemReferencia = true;
    FUltimoInicio = XAgora;
    FUltimoInicioMs = TempoMs(XAgora);
    FUltimoSonoNs = TmpSono;
    FUltimaParedeMs = TmpParede;
    return TmpParou;
}

void TSaidas::Acordar(int XTipo, int64_t XInicioMs, std::chrono::nanoseconds XParado, TAvisoRetorno::TInstante XAgora)
{
    FAlertas.Acordou(XAgora, std::chrono::seconds(FRegrasAlarme.FEsperaAoAcordarS), XParado);
    FimDaQueda();
    // The wall clock again, unless it went back meanwhile: the history never
    // runs backwards within a run.
    const int64_t TmpSeguido = TempoMs(XAgora);
    Ancorar(XAgora, std::max(TmpSeguido, AgoraMs()));
    if (const QString TmpEndereco = EnderecoDoHistorico(); FHistorico && !TmpEndereco.isEmpty())
        FHistorico->Pausa(TmpEndereco, TPausaHistorico{std::min(XInicioMs, TmpSeguido), TempoMs(XAgora), XTipo, 0});
    if (FFila && XTipo == TPausaHistorico::Suspenso)
        FFila->Acordou(std::chrono::duration_cast<std::chrono::milliseconds>(XParado));
    emit Retomado(XTipo == TPausaHistorico::Suspenso
                      ? QStringLiteral("Retomado após suspensão de %1").arg(DuracaoCurta(XParado))
                      : QStringLiteral("Retomado após %1 parado").arg(DuracaoCurta(XParado)));
    emit AlertasMudaram();
}

void TSaidas::Registrar(const std::vector<TPingResult> &XResultados)
{
    if (FDormindo || (FTemReferencia && VerSono(AgoraContinuo())))
        FCicloDescartado = true;
    if (FCicloDescartado)
        return;
    // The same key for every spelling of an address; a name's cycles go
    // under the name, whatever address it had.
    const bool TmpNome = AlvoEhNome();
    const QString TmpIp = IpDoCiclo();
    const QString TmpEndereco = TmpNome ? EnderecoDoHistorico() : TmpIp;
    TCicloHistorico TmpCiclo;
    TmpCiclo.FInicioMs = FCicloAtual.FInicioMs;
    for (size_t I = 0; I < XResultados.size() && I < TmpCiclo.FTemposUs.size(); ++I) {
        const TPingResult &R = XResultados[I];
        TmpCiclo.FTemposUs[I] = R.Exists ? R.PingTimeUs : -1;
    }
    if (!FHistorico) {
        // Opened on its own thread at the first write: start-up does not pay for it.
        QDir().mkpath(FLocais.FDirEnderecos);
        FHistorico = std::make_unique<THistorico>(FLocais.ArquivoHistorico(), LerRetencao(FDiretorio));
        connect(FHistorico.get(), &THistorico::Aviso, this, &TSaidas::AvisoArquivo);
    }
    FHistorico->Registrar(TmpEndereco, TmpCiclo, FRegrasAlarme.FConfirmarRetorno);
    // The address it was probed at, kept when it changes (the writer also
    // drops what another window wrote already).
    if (TmpNome && !TmpIp.isEmpty() && (TmpEndereco != FNomeGravado || TmpIp != FIpGravado)) {
        FNomeGravado = TmpEndereco;
        FIpGravado = TmpIp;
        FHistorico->EnderecoDoNome(TmpEndereco, TEnderecoDoNome{TmpCiclo.FInicioMs, FIpGravado.toStdString()});
    }
    emit Registrado(TmpEndereco, TmpCiclo);
    FCicloAtual.FTemposUs = TmpCiclo.FTemposUs;
    FTemCicloAtual = true;
}

TEventosAlerta TSaidas::Avaliar(int XRespostas)
{
    // Asleep, as the system says, or stopped in the middle of this cycle:
    // the link is not what failed.
    if (FDormindo || FCicloDescartado || (FTemReferencia && VerSono(AgoraContinuo()))) {
        FCicloDescartado = false;
        FTemCicloAtual = false;
        return {};
    }
    TCicloAvaliado TmpCiclo = FCicloAtual;
    const bool TmpCicloReal = FTemCicloAtual;
    if (!FTemCicloAtual) {
        TmpCiclo = TCicloAvaliado{};
        TmpCiclo.FInicio = AgoraContinuo();
        TmpCiclo.FInicioMs = TempoMs(TmpCiclo.FInicio);
    }
    FTemCicloAtual = false;
    TmpCiclo.FRespostas = XRespostas;
    // A pause that ended while its timer could not run (a suspend).
    if (PausaTerminou())
        DefinirPausa(TPausa{});
    const bool TmpRepeticao = FAlertas.AlarmeEmCurso();
    const TEventosAlerta TmpEventos = FAlertas.Avaliar(TmpCiclo);
    const TAlvoMensagem TmpAlvo = Alvo();
    const QString TmpEndereco = EnderecoDoHistorico();
    if (FHeartbeat) {
        const double TmpMediana = MedianaDoCicloUs(TmpCiclo.FTemposUs);
        FHeartbeat->Ciclo(XRespostas, TmpMediana < 0 ? -1 : TmpMediana / 1000.0, TmpEventos.FAlarme, AgoraContinuo());
    }
    // Labelled with the field's text and the address probed (a name's latest).
    const QString TmpIp = IpDoCiclo();
    if (FMetricas && TmpCicloReal && !TmpEndereco.isEmpty())
        FMetricas->Ciclo(TmpAlvo.FEndereco, TmpIp, TmpCiclo.FTemposUs, TmpCiclo.FInicioMs,
                         FAlertas.AlarmeEmCurso(), EsperaResposta);

    if (XRespostas > 0)
        FAlarmeRetido = false;
    // Where the break is: asked from the second silent cycle on, on workers,
    // so the cycles keep their pace and nothing more goes out while all is well.
    if (XRespostas > 0) {
        FSilenciosos = 0;
        if (!FAlertas.AlarmeEmCurso())
            FimDaQueda();
    } else if (++FSilenciosos >= 2 && !TmpEndereco.isEmpty()) {
        OuvirTestemunhas(TmpEndereco, TmpIp);
    }
    if (!TmpEventos.FRetorno.isEmpty())
        Rastrear(TRastro::NoRetorno);
    if (TmpEventos.FAlarme) {
        if (FHistorico && !TmpEndereco.isEmpty())
            FHistorico->Alarme(TmpEndereco, TempoMs(AgoraContinuo()));
        if (!TmpRepeticao)
            Rastrear(TRastro::NoAlarme);
        if (Pausado())
            FAlarmeRetido = true;
        else if (TmpEventos.FSilencioso) {
            // Acknowledged: the light, the latch and the log go on, in silence.
            Luz(true);
            emit Alarme();
        } else {
            Alarmar(TmpRepeticao, TmpCiclo.FInicio);
        }
    } else if (!FAlertas.ComFalha()) {
        Luz(false);
    }
    Avisar(TmpEventos);
    emit AlertasMudaram();
    if (FFila)
        FFila->HostResponde(XRespostas > 0);
    return TmpEventos;
}

void TSaidas::Alarmar(bool XRepeticao, TAvisoRetorno::TInstante XAgora)
{
    Luz(true);
    emit Alarme();
    const TAlvoMensagem TmpAlvo = Alvo();
    const bool TmpMensagem = MensagemDoAlarme(XRepeticao, XAgora);
    const QString TmpCausa = TextoDaCausa();
    if (TmpMensagem)
        FMensageiro->Enviar(MensagemPerda, QStringLiteral("alarme"), TmpAlvo,
                            TmpCausa.isEmpty() ? QString() : QString::fromStdString(JsonCausa(FCausa, FTestemunhas)),
                            FRegrasAlarme.FCausaNaMensagem && !TmpCausa.isEmpty()
                                ? QStringLiteral("Causa: ") + TmpCausa
                                : QString());
    if ((!FSom || !FSom->Tocar(FLocais.ArquivoSom())) && !FSomAvisado) {
        FSomAvisado = true;
        emit Aviso(QStringLiteral("Som do alarme indisponível: sem servidor de som"));
    }
    if (FNotificador && TmpMensagem)
        FNotificador->Notificar(TmpAlvo.Mostrado(), TmpAlvo.FDescricao, QDateTime::fromMSecsSinceEpoch(AgoraMs()),
                                TmpCausa);
}

TSaidas::TPausa TSaidas::LerPausa(const QString &XDiretorio)
{
    TPausa P;
    const auto TmpIni = AbrirIni(XDiretorio);
    if (!TmpIni)
        return P;
    const QString TmpValor = TmpIni->value(QStringLiteral("Alerta/PausadoAte")).toString().trimmed();
    if (TmpValor == QLatin1String("iniciar")) {
        P.FAteIniciar = true;
    } else if (const QDateTime TmpAte = QDateTime::fromString(TmpValor, Qt::ISODate); TmpAte.isValid()) {
        // One that has ended is no pause.
        if (TmpAte.toMSecsSinceEpoch() > AgoraMs())
            P.FAteMs = TmpAte.toMSecsSinceEpoch();
    }
    return P;
}

bool TSaidas::GravarPausa(const QString &XValor, QString *XErro)
{
    QString TmpErro;
    if (GravarConfiguracao(FDiretorio, {{QStringLiteral("Alerta/PausadoAte"), XValor}}, &TmpErro))
        return true;
    if (XErro)
        *XErro = TmpErro;
    return false;
}

bool TSaidas::PausarAte(int64_t XAteMs, QString *XErro)
{
    if (!GravarPausa(QDateTime::fromMSecsSinceEpoch(XAteMs, Qt::UTC).toString(Qt::ISODate), XErro))
        return false;
    DefinirPausa(TPausa{false, XAteMs});
    return true;
}

bool TSaidas::PausarAteIniciar(QString *XErro)
{
    if (!GravarPausa(QStringLiteral("iniciar"), XErro))
        return false;
    DefinirPausa(TPausa{true, 0});
    return true;
}

bool TSaidas::Retomar(QString *XErro)
{
    if (!GravarPausa(QString(), XErro))
        return false;
    DefinirPausa(TPausa{});
    return true;
}

void TSaidas::InicioMonitoramento()
{
    if (FPausa.FAteIniciar)
        Retomar();
}

void TSaidas::DefinirPausa(const TPausa &XPausa)
{
    FFimPausa.stop();
    if (XPausa.FAteMs > 0) {
        const int64_t TmpFalta = XPausa.FAteMs - AgoraMs();
        FFimPausa.start(int(std::clamp<int64_t>(TmpFalta, 0, 24 * 3600 * 1000)));
    }
    if (XPausa == FPausa)
        return;
    const bool TmpTerminou = FPausa.Ativa() && !XPausa.Ativa();
    FPausa = XPausa;
    emit PausaMudou();
    // The host still silent: the alarm held back fires now, once.
    if (TmpTerminou && std::exchange(FAlarmeRetido, false) && FAlertas.AlarmeEmCurso())
        Alarmar(false, AgoraContinuo());
}

QString TSaidas::TextoPausa() const
{
    if (FPausa.FAteIniciar)
        return QStringLiteral("Alarmes pausados até iniciar o monitoramento");
    if (FPausa.FAteMs <= 0)
        return {};
    const QDateTime TmpAte = QDateTime::fromMSecsSinceEpoch(FPausa.FAteMs);
    const bool TmpHoje = TmpAte.date() == QDateTime::fromMSecsSinceEpoch(AgoraMs()).date();
    return QStringLiteral("Alarmes pausados até ") +
           TmpAte.toString(TmpHoje ? QStringLiteral("HH:mm") : QStringLiteral("dd/MM HH:mm"));
}

bool TSaidas::MensagemDoAlarme(bool XRepeticao, TAvisoRetorno::TInstante XAgora)
{
    if (XRepeticao) {
        const int TmpMin = FRegrasAlarme.FRepetirMensagemMin;
        if (TmpMin < 0 || (TmpMin > 0 && XAgora - FUltimaMensagemAlarme < std::chrono::minutes(TmpMin)))
            return false;
    }
    FUltimaMensagemAlarme = XAgora;
    return true;
}

void TSaidas::Avisar(const TEventosAlerta &XEventos)
{
    const TAlvoMensagem TmpAlvo = Alvo();
    // Paused: the history keeps the spans, nothing is said.
    const bool TmpPausado = Pausado();
    if (!XEventos.FRetorno.isEmpty() && FConfig.FAvisarRetorno && !TmpPausado) {
        Enviar(XEventos.FRetorno, QStringLiteral("retorno"));
        if (FNotificador)
            FNotificador->NotificarRetorno(TmpAlvo.Mostrado(), TmpAlvo.FDescricao, XEventos.FRetorno);
    }
    for (const QString *TmpTexto : {&XEventos.FDegradada, &XEventos.FNormalizada}) {
        if (TmpTexto->isEmpty())
            continue;
        const bool TmpNormal = TmpTexto == &XEventos.FNormalizada;
        if (const QString TmpEndereco = EnderecoDoHistorico(); FHistorico && !TmpEndereco.isEmpty())
            FHistorico->Degradada(TmpEndereco, TempoMs(AgoraContinuo()), !TmpNormal);
        if (TmpPausado)
            continue;
        Enviar(*TmpTexto, TmpNormal ? QStringLiteral("normalizada") : QStringLiteral("degradada"));
        if (FNotificador)
            FNotificador->NotificarDegradacao(TmpAlvo.Mostrado(), TmpAlvo.FDescricao, *TmpTexto, TmpNormal);
    }
}

void TSaidas::Parada()
{
    // No run, no alarm for the end of a pause to fire.
    FAlarmeRetido = false;
    if (const QString TmpEndereco = EnderecoDoHistorico(); FHistorico && !TmpEndereco.isEmpty())
        FHistorico->Parada(TmpEndereco, TempoMs(AgoraContinuo()));
    // A wake after the run is nothing to tell.
    FTemReferencia = false;
    FSilenciosos = 0;
    FimDaQueda();
}

void TSaidas::ReiniciarAlertas()
{
    // A degraded span of the last run or host ends with it (the stop closed it in the history).
    FAlertas.Reiniciar();
    FSilenciosos = 0;
    FimDaQueda();
    emit AlertasMudaram();
}

void TSaidas::Reconhecer()
{
    FAlertas.Reconhecer();
    emit AlertasMudaram();
}

void TSaidas::Luz(bool XAcesa)
{
    // Off only while no window of the user holds an alarm.
    if (!FLuz)
        return;
    if (XAcesa)
        FLuz->Acender();
    else
        FLuz->Apagar();
}

void TSaidas::Enviar(const QString &XMsg, const QString &XEvento)
{
    FMensageiro->Enviar(XMsg, XEvento, Alvo());
}

void TSaidas::FimDaQueda()
{
    ++FQueda;
    FOuvindo = false;
    if (std::exchange(FCausa, TCausa::Nenhuma) != TCausa::Nenhuma)
        emit CausaMudou();
}

void TSaidas::DefinirSondas(TEchoFunc XEco, IRotas *XRotas)
{
    FSondasProprias = true;
    FEcoSondas = std::move(XEco);
    FRotasSondas = XRotas;
}

void TSaidas::OuvirTestemunhas(const QString &XEndereco, const QString &XIp)
{
    IRotas *TmpRotas = Rotas();
    // The witnesses and the routes are IPv4's.
    if (!TmpRotas || FOuvindo || FDormindo || !IsIPAdress(XIp))
        return;
    FOuvindo = true;
    const uint64_t TmpQueda = FQueda;
    const std::atomic<bool> *TmpCancelado = &FTrabalhos->Cancelado();
    FTrabalhos->Rodar([this, TmpRotas, TmpQueda, XEndereco, XIp, TmpRefs = FRegrasAlarme.FReferencias, TmpCancelado,
                       TmpEco = FSondasProprias && FEcoSondas ? FEcoSondas : TEchoFunc(EchoReal)]()
                          -> std::function<void()> {
        TTestemunhas T = ::OuvirTestemunhas(*TmpRotas, TmpEco, XIp.toStdString(), TmpRefs, TmpCancelado);
        return [this, TmpQueda, XEndereco, T = std::move(T)] { NovasTestemunhas(TmpQueda, XEndereco, T); };
    });
}

void TSaidas::NovasTestemunhas(uint64_t XQueda, const QString &XEndereco, const TTestemunhas &XTestemunhas)
{
    // The host answered, the run stopped or another host is watched meanwhile.
    if (XQueda != FQueda)
        return;
    FOuvindo = false;
    const TCausa TmpCausa = JulgarCausa(XTestemunhas);
    const bool TmpMudou = TmpCausa != FCausa || ::TextoCausa(TmpCausa, XTestemunhas) != TextoDaCausa();
    const bool TmpOutra = TmpCausa != FCausa;
    FCausa = TmpCausa;
    FTestemunhas = XTestemunhas;
    if (!TmpMudou)
        return;
    if (TmpOutra && FHistorico && XEndereco == EnderecoDoHistorico()) {
        TCausaHistorico C;
        C.FQuandoMs = TempoMs(AgoraContinuo());
        C.FCausa = NomeCausa(TmpCausa).toStdString();
        C.FTexto = TextoDaCausa().toStdString();
        C.FTestemunhas = JsonCausa(TmpCausa, XTestemunhas);
        FHistorico->Causa(XEndereco, C);
    }
    if (TmpCausa == TCausa::Indeterminada && !std::exchange(FIndeterminadaAvisada, true))
        emit Aviso(QStringLiteral("Causa da queda indeterminada: indique hosts de referência em Configurações… "
                                  "(Alerta, Referencias) para saber se a falha é do roteador, do provedor ou do "
                                  "destino"));
    emit CausaMudou();
}

void TSaidas::Rastrear(int XMomento)
{
    IRotas *TmpRotas = Rotas();
    const QString TmpEndereco = EnderecoDoHistorico();
    const QString TmpIp = IpDoCiclo();
    if (!TmpRotas || TmpEndereco.isEmpty() || !IsIPAdress(TmpIp))
        return;
    const int64_t TmpQuandoMs = TempoMs(AgoraContinuo());
    const std::atomic<bool> *TmpCancelado = &FTrabalhos->Cancelado();
    FTrabalhos->Rodar([this, TmpRotas, TmpEndereco, TmpIp, XMomento, TmpQuandoMs, TmpCancelado]() -> std::function<void()> {
        TOpcoesRastreio TmpOpcoes;
        TmpOpcoes.FCancelado = TmpCancelado;
        TRastro R = ::Rastrear(*TmpRotas, TmpIp.toStdString(), XMomento, TmpQuandoMs, TmpOpcoes);
        return [this, TmpEndereco, R = std::move(R)] {
            if (FHistorico)
                FHistorico->Rastro(TmpEndereco, R);
            emit Rastreado(R);
        };
    });
}
