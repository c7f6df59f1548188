/*
 * Turns the program's arguments into a TLinhaDeComando and later applies that to the main window.
 * LerLinhaDeComando prints nothing and never exits: help, version and errors come back as FAcao
 * and FTexto for the caller to act on. TemOpcaoDoQt lets the caller tell that a failed parse may
 * be due to an option QApplication removes, and so parse again once it exists. The last two
 * functions act only on FTemEndereco and FIniciar, which stay false in any result other than
 * Executar.
 */
#include "app/LinhaDeComando.h"

#include "core/agenda/Enderecos.h"
#include "ui/uprincipal.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

#ifndef VELMORA_VERSAO
#define VELMORA_VERSAO "1.03"
#endif

TLinhaDeComando LerLinhaDeComando(const QStringList &XArgs)
{
    const QString TmpPrograma = XArgs.isEmpty() ? QString() : QFileInfo(XArgs.first()).fileName();
    const QString TmpNome = TmpPrograma.isEmpty() ? QStringLiteral("Velmora") : TmpPrograma;
    const QString TmpUso = QStringLiteral("[ENDEREÇO[:DESCRIÇÃO]]");

    QCommandLineParser TmpParser;
    // Our own help and version options: Qt's describe themselves in English.
    const QCommandLineOption TmpAjuda({QStringLiteral("h"), QStringLiteral("help")},
                                      QStringLiteral("Mostra esta ajuda e sai."));
    const QCommandLineOption TmpVersao({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("Mostra a versão e sai."));
    const QCommandLineOption TmpIniciar(QStringLiteral("iniciar"),
                                        QStringLiteral("Começa a monitorar assim que a janela aparece."));
    TmpParser.setApplicationDescription(
        QStringLiteral("Monitora um host (IPv4, IPv6 ou nome) por ICMP e dá o alarme quando ele deixa de responder."));
    TmpParser.addOption(TmpAjuda);
    TmpParser.addOption(TmpVersao);
    TmpParser.addOption(TmpIniciar);
    TmpParser.addPositionalArgument(QStringLiteral("ENDEREÇO"),
                                    QStringLiteral("O endereço IPv4 ou IPv6, ou o nome, do host a monitorar e, "
                                                   "depois de \":\", sua descrição (por exemplo "
                                                   "192.168.0.1:roteador, roteador.lan:casa ou [fd00::7]:nas)."),
                                    TmpUso);

    TLinhaDeComando TmpLinha;
    const auto Erro = [&](const QString &XTexto) {
        TmpLinha.FAcao = TLinhaDeComando::Erro;
        // Both arguments go in with one call, so a "%1" or "%2" typed by the user stays as it is
        // instead of being filled in.
        TmpLinha.FTexto = QStringLiteral("%1: %2\nUse \"%1 --help\" para ver as opções.\n").arg(TmpNome, XTexto);
        return TmpLinha;
    };
    // parse reports failure to this code, where process would print and exit by itself. It takes
    // the first entry as the program's name, so an empty list is given one.
    if (!TmpParser.parse(XArgs.isEmpty() ? QStringList{TmpNome} : XArgs)) {
        const QStringList TmpDesconhecidas = TmpParser.unknownOptionNames();
        if (!TmpDesconhecidas.isEmpty()) {
            const QString TmpOpcao = TmpDesconhecidas.first();
            // The names come without dashes. By default Qt reads a single dash as a group of short
            // options, so "-style" is reported by its first unknown letter, as "-s", and "--foo"
            // as "--foo".
            return Erro(QStringLiteral("opção desconhecida: %1%2").arg(TmpOpcao.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), TmpOpcao));
        }
        // Other faults keep Qt's wording, such as a value given to an option that takes none
        // ("--iniciar=1").
        return Erro(TmpParser.errorText());
    }
    // Tested before the version and the number of addresses: with --help, neither --version nor a
    // second address matters. An unknown option still comes first, as an error.
    if (TmpParser.isSet(TmpAjuda)) {
        QStringList TmpLinhas = TmpParser.helpText().split(u'\n');
        // Qt's own headings, and a usage line that names the program even
        // before the application object exists.
        TmpLinhas[0] = QStringLiteral("Uso: %1 [opções] %2").arg(TmpNome, TmpUso);
        // Only a line equal to the whole heading is replaced, so a description that contains the
        // word is left alone.
        for (QString &TmpTexto : TmpLinhas) {
            if (TmpTexto == u"Options:")
                TmpTexto = QStringLiteral("Opções:");
            else if (TmpTexto == u"Arguments:")
                TmpTexto = QStringLiteral("Argumentos:");
        }
        TmpLinha.FAcao = TLinhaDeComando::Ajuda;
        TmpLinha.FTexto = TmpLinhas.join(u'\n');
        return TmpLinha;
    }
    if (TmpParser.isSet(TmpVersao)) {
        TmpLinha.FAcao = TLinhaDeComando::Versao;
        TmpLinha.FTexto = QStringLiteral("Velmora %1\n").arg(QStringLiteral(VELMORA_VERSAO));
        return TmpLinha;
    }
    const QStringList TmpPosicionais = TmpParser.positionalArguments();
    if (TmpPosicionais.size() > 1)
        return Erro(QStringLiteral("um endereço só, %1 foram dados").arg(TmpPosicionais.size()));

    TmpLinha.FIniciar = TmpParser.isSet(TmpIniciar);
    if (!TmpPosicionais.isEmpty()) {
        TmpLinha.FTemEndereco = true;
        TmpLinha.FEndereco = TmpPosicionais.first();
        QString TmpEndereco, TmpDescricao;
        // FEndereco already holds the whole argument. If the split fails it stays so, with an
        // empty description, and the window gets the text as typed.
        if (SepararEntrada(TmpPosicionais.first(), TmpEndereco, TmpDescricao)) {
            TmpLinha.FEndereco = TmpEndereco;
            TmpLinha.FDescricao = TmpDescricao.toLower();
        }
    }
    return TmpLinha;
}

bool TemOpcaoDoQt(const QStringList &XArgs)
{
    static const QStringList TmpOpcoes{
        QStringLiteral("platform"),      QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),        QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),  QStringLiteral("reverse"),            QStringLiteral("session"),
        QStringLiteral("display"),       QStringLiteral("geometry"),           QStringLiteral("style"),
        QStringLiteral("stylesheet"),    QStringLiteral("widgetcount"),        QStringLiteral("qmljsdebugger")};
    // Starts at 1, since entry 0 is the program's name.
    for (qsizetype I = 1; I < XArgs.size(); ++I) {
        // After "--" everything is positional, even with a leading dash.
        if (XArgs[I] == u"--")
            return false;
        if (!XArgs[I].startsWith(u'-'))
            continue;
        QString TmpNome = XArgs[I].mid(XArgs[I].startsWith(QStringLiteral("--")) ? 2 : 1);
        // With no '=', indexOf gives -1 and left(-1) keeps the whole text. "--style=fusion"
        // becomes "style=fusion" above and "style" here; "-style" ends as "style" too.
        TmpNome = TmpNome.left(TmpNome.indexOf(u'='));
        if (TmpOpcoes.contains(TmpNome))
            return true;
    }
    return false;
}

void AplicarLinhaDeComando(const TLinhaDeComando &XLinha, TFrmPrincipal *XJanela)
{
    if (!XLinha.FTemEndereco)
        return;
    XJanela->DefinirAlvo(XLinha.FEndereco, XLinha.FDescricao);
}

void IniciarPelaLinhaDeComando(const TLinhaDeComando &XLinha, TFrmPrincipal *XJanela)
{
    if (!XLinha.FIniciar)
        return;
    // With XJanela as the context, the call is dropped if the window is destroyed before the event
    // loop gets to it.
    QTimer::singleShot(0, XJanela, [XJanela] {
        // Closed before the run could begin (a signal at start-up): nothing
        // is left to stop it.
        if (XJanela->isVisible())
            XJanela->Iniciar();
    });
}
