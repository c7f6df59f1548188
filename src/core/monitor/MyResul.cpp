/*
 * Counts the probes of a run and turns them into Portuguese text: a line per probe, the summary,
 * and messages for a cycle that cannot run. Each probe must go through exactly one of AddTempo and
 * IncFalha, so that Contador stays the sum of answered and lost ones. TextoResumo relies on that
 * sum and writes the mean back into the counters it is given.
 */
#include "core/monitor/MyResul.h"

#include "core/monitor/PingThread.h"

void TMyResul::Clear()
{
    Contador = 0;
    Falhas = 0;
    FRespondidos = 0;
    FSoma = 0;
    FMenor = 0;
    FMaior = 0;
}

void TMyResul::AddTempo(int32_t XTempo)
{
    // Strict comparisons: ties change nothing.
    if (FRespondidos == 0 || XTempo < FMenor)
        FMenor = XTempo;
    if (FRespondidos == 0 || XTempo > FMaior)
        FMaior = XTempo;
    FSoma += XTempo;
    // Raised only after both comparisons, which read zero here as "no reply yet": a first time of
    // 12 becomes both least and greatest instead of losing to the initial 0.
    ++FRespondidos;
    ++Contador;
}

void TMyResul::IncFalha()
{
    ++Falhas;
    ++Contador;
}

QString LinhaSonda(int64_t XSequencia, const TPingResult &XResult)
{
    // Fields are minimum widths: a wider value is written whole. An IPv6
    // address has a column as wide as its longest text, so its lines align too.
    const QString TmpEndereco = QString::fromStdString(XResult.IPAdress);
    return QStringLiteral("%1 %2 Bytes:%3 TTL:%4 Tempo:%5ms")
        .arg(XSequencia, 5, 10, QLatin1Char('0'))
        .arg(TmpEndereco, TmpEndereco.contains(u':') ? 39 : 15)
        .arg(XResult.PingBytes, 3)
        .arg(XResult.PingTTL, 4)
        .arg(XResult.PingTime, 4);
}

QString TextoPerda(double XPercent, const QLocale &XLocale)
{
    // ",##0.##%": grouped integer part, at most two decimals, no trailing
    // zeros. Digits stay ASCII; only the separators are the locale's.
    QString Numero = QString::number(XPercent, 'f', 2);
    // The two decimals guarantee a point where this loop stops, so 100.00 shrinks to 100 and not
    // to 1.
    while (Numero.endsWith(u'0'))
        Numero.chop(1);
    if (Numero.endsWith(u'.'))
        Numero.chop(1);
    const qsizetype Ponto = Numero.indexOf(u'.');
    QString Inteira = Ponto < 0 ? Numero : Numero.left(Ponto);
    const QString Decimais = Ponto < 0 ? QString() : XLocale.decimalPoint() + Numero.mid(Ponto + 1);
    // The sign comes off before grouping, or -123 would get a separator right after the minus.
    const bool Negativo = Inteira.startsWith(u'-');
    if (Negativo)
        Inteira.remove(0, 1);
    if (!(XLocale.numberOptions() & QLocale::OmitGroupSeparator)) {
        // Working from the right keeps the positions still to come valid: 1234567 is split at 4,
        // then at 1.
        for (qsizetype I = Inteira.size() - 3; I > 0; I -= 3)
            Inteira.insert(I, XLocale.groupSeparator());
    }
    return QStringLiteral(" (%1%2%3% de perda)").arg(Negativo ? QStringLiteral("-") : QString(), Inteira, Decimais);
}

QStringList TextoResumo(TMyResul &XResult, const QLocale &XLocale)
{
    int64_t Recebido = 0;
    double Percent = 100.0;
    // Never printed: without a reply Percent stays 100, and the time lines need less than that.
    int32_t Menor = 1999999999;
    int32_t Maior = 0;
    QString Perdidos;

    // Also keeps zero out of both divisions below. With no reply, every probe counted is a lost
    // one, and Media is left as it was.
    if (XResult.Count() < 1 || XResult.Contador < 1) {
        Perdidos = QString::number(XResult.Contador) + TextoPerda(100.0, XLocale);
    } else {
        Menor = XResult.Menor();
        Maior = XResult.Maior();
        // The mean of the replies received, as every ping statistic takes it:
        // dividing by the probes sent would count each loss as a 0 ms reply.
        XResult.Media = int32_t(XResult.Soma() / XResult.Count());
        Recebido = XResult.Contador - XResult.Falhas;
        Percent = 100.0 - double(Recebido) * (100.0 / double(XResult.Contador));
        // Three probes with one lost give 100 - 2 * 33.33 = 33.33. With none lost, rounding can
        // leave a hair below zero, which would print a minus sign.
        if (Percent < 0)
            Percent = 0;
        Perdidos = QString::number(XResult.Falhas) + TextoPerda(Percent, XLocale);
    }

    QStringList Linhas;
    Linhas << QStringLiteral("Pacotes:") << QStringLiteral("  Enviados....: %1").arg(XResult.Contador)
           << QStringLiteral("  Recebidos...: %1").arg(Recebido) << QStringLiteral("  Perdidos....: %1").arg(Perdidos);
    if (Percent < 100) {
        Linhas << QStringLiteral("  Menor Tempo.: %1ms").arg(Menor) << QStringLiteral("  Maior Tempo.: %1ms").arg(Maior)
               << QStringLiteral("  Tempo Médio.: %1ms").arg(XResult.Media);
    }
    return Linhas;
}

QString TextoEnderecoInvalido(const QString &XEndereco)
{
    return QStringLiteral("\"%1\" não é um endereço IPv4, IPv6 nem nome de host válido (ex.: 192.168.0.1, "
                          "fd00::1, roteador.lan). Monitoramento não iniciado.")
        .arg(XEndereco);
}

QString TextoNomeNaoResolvido(const QString &XNome, const QString &XErro)
{
    return QStringLiteral("Não foi possível resolver %1: %2. Nada foi enviado.").arg(XNome, XErro);
}

QString TextoSemPermissaoICMP()
{
    return QStringLiteral("Sem permissão para enviar ICMP (nem ping socket nem socket raw). Para permitir o ping "
                          "socket, como root: sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (para manter, "
                          "ponha net.ipv4.ping_group_range = 0 2147483647 num arquivo em /etc/sysctl.d/).");
}
