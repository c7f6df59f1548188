/*
 * Keeps the counters of a run and formats probe lines, the closing summary and error messages as
 * Portuguese text. AddTempo and IncFalha both raise Contador, so it equals the stored times plus
 * Falhas while only these methods change them. TextoResumo derives its figures from those counters
 * and writes the mean back to Media.
 */
#include "MyResul.h"

#include "PingThread.h"

void TMyResul::Clear()
{
    Contador = 0;
    Falhas = 0;
    TempoList.clear();
}

void TMyResul::AddTempo(int32_t XTempo)
{
    TempoList.append(XTempo);
    ++Contador;
}

void TMyResul::IncFalha()
{
    ++Falhas;
    ++Contador;
}

// Sequence 7 is written as 00007; the other fields are padded on the left with spaces, which keeps
// the columns aligned.
QString LinhaSonda(int32_t XSequencia, const TPingResult &XResult)
{
    // Fields are minimum widths: a wider value is written whole.
    return QStringLiteral("%1 %2 Bytes:%3 TTL:%4 Tempo:%5ms")
        .arg(XSequencia, 5, 10, QLatin1Char('0'))
        .arg(QString::fromStdString(XResult.IPAdress), 15)
        .arg(XResult.PingBytes, 3)
        .arg(XResult.PingTTL, 4)
        .arg(XResult.PingTime, 4);
}

QString TextoPerda(double XPercent, const QLocale &XLocale)
{
    // ",##0.##%": grouped integer part, at most two decimals, no trailing zeros.
    QString Numero = XLocale.toString(XPercent, 'f', 2);
    // Zeros are trimmed only after a decimal separator, which stops the loop before the integer
    // part: "100,00" becomes "100," and then "100", while "12,50" becomes "12,5".
    const QString Decimal = XLocale.decimalPoint();
    if (Numero.contains(Decimal)) {
        while (Numero.endsWith(u'0'))
            Numero.chop(1);
        if (Numero.endsWith(Decimal))
            Numero.chop(Decimal.size());
    }
    return QStringLiteral(" (%1% de perda)").arg(Numero);
}

QStringList TextoResumo(TMyResul &XResult, const QLocale &XLocale)
{
    int32_t Recebido = 0;
    double Percent = 100.0;
    int32_t Menor = 1999999999;
    int32_t Maior = 0;
    QString Perdidos;

    // With no replies the mean would divide by zero. Every probe counted is then reported as lost,
    // and Media keeps its earlier value.
    if (XResult.Count() < 1 || XResult.Contador < 1) {
        Perdidos = QString::number(XResult.Contador) + TextoPerda(100.0, XLocale);
    } else {
        // The sum is 64-bit because many 32-bit times added together could overflow an int32_t.
        int64_t Soma = 0;
        for (int32_t Tempo : XResult.TempoList) {
            Soma += Tempo;
            if (Tempo < Menor)
                Menor = Tempo;
            if (Tempo > Maior)
                Maior = Tempo;
        }
        // The mean of the replies received, as every ping statistic takes it:
        // dividing by the probes sent would count each loss as a 0 ms reply.
        XResult.Media = int32_t(Soma / XResult.Count());
        Recebido = XResult.Contador - XResult.Falhas;
        // With 3 probes and 1 failure, Recebido is 2 and the loss is 100 - 2 * 33.33, about 33.33.
        Percent = 100.0 - Recebido * (100.0 / XResult.Contador);
        // Floating-point rounding can leave a tiny negative value when nothing was lost.
        if (Percent < 0)
            Percent = 0;
        Perdidos = QString::number(XResult.Falhas) + TextoPerda(Percent, XLocale);
    }

    QStringList Linhas;
    Linhas << QStringLiteral("Pacotes:") << QStringLiteral("  Enviados....: %1").arg(XResult.Contador)
           << QStringLiteral("  Recebidos...: %1").arg(Recebido) << QStringLiteral("  Perdidos....: %1").arg(Perdidos);
    // At 100 percent loss Menor still holds its starting value, so the time lines are left out.
    if (Percent < 100) {
        Linhas << QStringLiteral("  Menor Tempo.: %1ms").arg(Menor) << QStringLiteral("  Maior Tempo.: %1ms").arg(Maior)
               << QStringLiteral("  Tempo Médio.: %1ms").arg(XResult.Media);
    }
    return Linhas;
}

QString TextoEnderecoInvalido(const QString &XEndereco)
{
    return QStringLiteral("\"%1\" não é um endereço IPv4 válido (ex.: 192.168.0.1). Monitoramento não iniciado.")
        .arg(XEndereco);
}

QString TextoSemPermissaoICMP()
{
    return QStringLiteral("Sem permissão para enviar ICMP (nem ping socket nem socket raw). Para corrigir: "
                          "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" ou "
                          "setcap cap_net_raw+ep no executável Velmora.");
}
