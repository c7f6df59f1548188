/*
 * Splits the bytes of an ini into lines and converts names and values between their written form
 * and plain text, by QSettings' rules. LinhasIni calls LinhaIni until the data runs out, carrying
 * the current group from line to line and passing names through NomeIni. Values are not decoded
 * there: a caller gives ValorIni the range after a line's "=". EscreverNomeIni and
 * EscreverValorIni go the other way, so a change to an escape on one side needs its match on the
 * other.
 */
#include "core/config/SintaxeIni.h"

#include <QStringList>

namespace {

bool Branco(char C)
{
    return C == ' ' || C == '\t';
}

// What QSettings skips before a line.
bool Espaco(char C)
{
    return Branco(C) || C == '\n' || C == '\r';
}

} // namespace

// Leaves XPos at XFim, so calls chain. In "a=1 ; note" followed by "b=2", the first call stops on
// the ";", and the next starts there, takes it for a comment and returns "b=2". False means that
// the data ran out: a line that ends earlier holds at least one character.
bool LinhaIni(const QByteArray &XDados, qsizetype &XPos, qsizetype &XInicio, qsizetype &XFim, qsizetype &XIgual)
{
    const qsizetype N = XDados.size();
    bool TmpAspas = false;
    XIgual = -1;
    XInicio = XPos;
    while (XInicio < N && Espaco(XDados[XInicio]))
        ++XInicio;
    qsizetype I = XInicio;
    while (I < N) {
        const char C = XDados[I++];
        if (C == '=') {
            // Only the first "=" splits the line; later ones belong to the value.
            if (!TmpAspas && XIgual < 0)
                XIgual = I - 1;
        } else if (C == '\n' || C == '\r') {
            if (I == XInicio + 1) {
                ++XInicio;
            } else if (!TmpAspas) {
                // The break or ";" is put back, for the next call to begin on it.
                --I;
                break;
            }
        } else if (C == '\\') {
            // The escaped character is stepped over unseen, so an escaped quote does not toggle
            // TmpAspas and an escaped break does not end the line. "\r\n" counts as one break, in
            // either order.
            if (I < N) {
                const char D = XDados[I++];
                if (I < N && ((D == '\n' && XDados[I] == '\r') || (D == '\r' && XDados[I] == '\n')))
                    ++I;
            }
        } else if (C == '"') {
            TmpAspas = !TmpAspas;
        } else if (C == ';') {
            if (I == XInicio + 1) {
                while (I < N && XDados[I] != '\n' && XDados[I] != '\r')
                    ++I;
                // The next line starts at its first non-blank, as at the top.
                while (I < N && Espaco(XDados[I]))
                    ++I;
                XInicio = I;
            } else if (!TmpAspas) {
                --I;
                break;
            }
        }
    }
    XPos = I;
    XFim = I;
    return XFim > XInicio;
}

// "%41" and "%U0041" both give "A". A "%" without enough valid digits after it stays as a plain
// "%", and reading goes on at the next character.
QString NomeIni(const QByteArray &XTexto)
{
    // Taken as UTF-8 first (a byte order mark at its start dropped), then
    // its escapes, as QSettings does.
    const QString TmpTexto = QString::fromUtf8(XTexto);
    QString TmpNome;
    for (qsizetype I = 0; I < TmpTexto.size();) {
        const QChar C = TmpTexto[I];
        if (C == u'\\') {
            TmpNome += u'/';
            ++I;
            continue;
        }
        const qsizetype TmpDigitos = C == u'%' && I + 1 < TmpTexto.size() && TmpTexto[I + 1] == u'U' ? 4 : 2;
        const qsizetype TmpDe = I + 1 + (TmpDigitos == 4 ? 1 : 0);
        bool TmpOk = false;
        const ushort TmpCodigo = C == u'%' && TmpDe + TmpDigitos <= TmpTexto.size()
                                     ? QStringView(TmpTexto).sliced(TmpDe, TmpDigitos).toUShort(&TmpOk, 16)
                                     : 0;
        if (TmpOk) {
            TmpNome += QChar(TmpCodigo);
            I = TmpDe + TmpDigitos;
        } else {
            TmpNome += C;
            ++I;
        }
    }
    return TmpNome;
}

qsizetype FimDaLinha(const QByteArray &XDados, qsizetype XPos)
{
    while (XPos < XDados.size() && XDados[XPos] != '\n' && XDados[XPos] != '\r')
        ++XPos;
    return XPos;
}

QList<TLinhaIni> LinhasIni(const QByteArray &XDados)
{
    QList<TLinhaIni> TmpLinhas;
    qsizetype TmpPos = XDados.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Kept outside the loop because FGrupo must last from a group line to the keys below it. It
    // starts empty, so keys before any group line are General's.
    TLinhaIni L;
    while (LinhaIni(XDados, TmpPos, L.FInicio, L.FFim, L.FIgual)) {
        if (XDados[L.FInicio] == '[') {
            const qsizetype TmpFecha = XDados.indexOf(']', L.FInicio);
            // Without a "]" inside this line, the name runs to the line's end; the "]" found may
            // belong to a later line.
            const QByteArray TmpNome =
                XDados.mid(L.FInicio + 1, (TmpFecha < 0 || TmpFecha >= L.FFim ? L.FFim : TmpFecha) - L.FInicio - 1)
                    .trimmed();
            // "[General]" in any case stands for no group at all, while "[%General]" is a real
            // group with that name, giving keys such as "General/Chave".
            if (TmpNome.compare("general", Qt::CaseInsensitive) == 0)
                L.FGrupo.clear();
            else if (TmpNome.compare("%general", Qt::CaseInsensitive) == 0)
                L.FGrupo = QString::fromLatin1(TmpNome.mid(1)) + u'/';
            else
                L.FGrupo = NomeIni(TmpNome) + u'/'; // "[]" too: its keys are "/Chave"
            L.FIgual = -1;
            L.FChave.clear();
            TmpLinhas << L;
            continue;
        }
        if (L.FIgual < 0)
            continue;
        // Trimmed of any ASCII space, "\v" and "\f" too.
        L.FChave = L.FGrupo + NomeIni(XDados.mid(L.FInicio, L.FIgual - L.FInicio).trimmed());
        TmpLinhas << L;
    }
    return TmpLinhas;
}

// Collects one list item at a time in TmpAtual. With XPontoEVirgula, "a;b ; c" gives "a;b" and
// stops at the second ";", since a blank comes before it; without, it gives "a" and stops at the
// first. An unquoted "a , b" is a list and comes back as "a,b".
QString ValorIni(const QByteArray &XDados, qsizetype XDe, qsizetype XAte, bool XPontoEVirgula, qsizetype *XFim)
{
    QStringList TmpItens;
    QString TmpAtual;
    bool TmpLista = false, TmpAspas = false, TmpAtualComAspas = false;
    bool TmpComentario = true; // a ";" here would begin a comment
    qsizetype TmpLimite = 0; // blanks an escape made are not trimmed
    qsizetype I = XDe;
    const auto PularBrancos = [&] {
        while (I < XAte && Branco(XDados[I]))
            ++I;
        TmpLimite = TmpAtual.size();
    };
    // Cuts the blanks at an item's end, but not in an item that had quotes, nor below TmpLimite:
    // the tab made by an escape stays, a blank typed after it goes.
    const auto Aparar = [&] {
        while (!TmpAtualComAspas && TmpAtual.size() > TmpLimite &&
               (TmpAtual.back() == u' ' || TmpAtual.back() == u'\t'))
            TmpAtual.chop(1);
    };
    PularBrancos();
    while (I < XAte) {
        const char C = XDados[I];
        if (C == '\\') {
            // A lone "\" at the end adds nothing to the value.
            if (++I >= XAte)
                break;
            const char E = XDados[I++];
            static constexpr char Codigos[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                  {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                                  {'?', '?'},   {'\'', '\''}, {'\\', '\\'}};
            const char *TmpCodigo = nullptr;
            for (const auto &P : Codigos)
                if (P[0] == E)
                    TmpCodigo = &P[1];
            const uint TmpBase = E == 'x' ? 16 : 8;
            const auto Digito = [TmpBase](char X) {
                // Setting bit 0x20 makes a capital letter small, so "A" and "a" both count as 10.
                // The 99 is above either base and so ends the number, as does an "8" in an octal
                // one.
                const char L = char(X | 0x20);
                const int D = X >= '0' && X <= '9' ? X - '0' : L >= 'a' && L <= 'f' ? L - 'a' + 10 : 99;
                return uint(D) < TmpBase ? D : -1;
            };
            if (TmpCodigo) {
                TmpAtual += QLatin1Char(*TmpCodigo);
            } else if ((E == 'x' && I < XAte && Digito(XDados[I]) >= 0) || (E >= '0' && E <= '7')) {
                uint TmpValor = E == 'x' ? 0 : uint(E - '0');
                // Takes as many digits as follow, not a fixed two, and keeps the low 16 bits. This
                // is why EscreverValorIni must escape a hex digit that comes after a number.
                for (; I < XAte && Digito(XDados[I]) >= 0; ++I)
                    TmpValor = TmpValor * TmpBase + uint(Digito(XDados[I]));
                TmpAtual += QChar(char16_t(TmpValor & 0xFFFF));
            } else if ((E == '\n' || E == '\r') && I < XAte && (XDados[I] == '\n' || XDados[I] == '\r') &&
                       XDados[I] != E) {
                ++I; // a line continued
            }
            // Any other escaped character is dropped, as QSettings drops it.
            TmpLimite = TmpAtual.size();
            TmpComentario = false;
        } else if (C == '"') {
            ++I;
            TmpAtualComAspas = true;
            TmpAspas = !TmpAspas;
            TmpComentario = !TmpAspas;
            if (!TmpAspas)
                PularBrancos();
        } else if (C == ',' && !TmpAspas) {
            Aparar();
            TmpLista = true;
            TmpItens << TmpAtual;
            TmpAtual.clear();
            TmpAtualComAspas = false;
            ++I;
            PularBrancos();
            TmpComentario = true;
        } else if (C == ';' && !TmpAspas && (!XPontoEVirgula || TmpComentario)) {
            break;
        } else {
            // Starts one past I, so a "," in quotes or a ";" that is part of the value is taken as
            // text and the loop moves on. The run stops only at ASCII characters, so no UTF-8
            // sequence is split between two fromUtf8 calls.
            qsizetype J = I + 1;
            while (J < XAte && XDados[J] != '\\' && XDados[J] != '"' && XDados[J] != ',' && XDados[J] != ';')
                ++J;
            TmpAtual += QString::fromUtf8(XDados.constData() + I, J - I);
            TmpComentario = Branco(XDados[J - 1]);
            I = J;
        }
    }
    Aparar();
    if (XFim)
        *XFim = qMin(I, XAte);
    if (!TmpLista)
        return TmpAtual;
    TmpItens << TmpAtual;
    return TmpItens.join(u',');
}

// Works on UTF-16 units: U+00E7 becomes "%E7", U+20AC becomes "%U20AC", and a character beyond
// U+FFFF becomes two "%U" groups, which NomeIni joins again.
QByteArray EscreverNomeIni(const QString &XNome)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray R;
    for (const QChar Q : XNome) {
        const char16_t C = Q.unicode();
        if (C == u'/') {
            R += '\\';
        } else if ((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_' ||
                   C == u'-' || C == u'.') {
            R += char(C);
        } else if (C <= 0xFF) {
            R += '%';
            R += Hex[C / 16];
            R += Hex[C % 16];
        } else {
            R += "%U";
            for (int D = 12; D >= 0; D -= 4)
                R += Hex[(C >> D) & 0xF];
        }
    }
    return R;
}

QByteArray EscreverValorIni(const QString &XValor)
{
    // QSettings reads "@..." as a typed value and "@String(...)" as text
    // that may hold a NUL.
    QString TmpTexto = XValor;
    // The NUL test goes first: a text with both a NUL and a leading "@" is wrapped, and its "@" is
    // not doubled.
    if (TmpTexto.contains(QChar::Null))
        TmpTexto = QStringLiteral("@String(") + TmpTexto + u')';
    else if (TmpTexto.startsWith(u'@'))
        TmpTexto.prepend(u'@');

    QByteArray R;
    QString TmpTrecho; // plain characters, turned into UTF-8 together (surrogate pairs)
    bool TmpAspas = false;
    bool TmpEscaparHex = false; // after "\x.." or "\0" a hex digit would run on
    // Must run before anything is added to R directly, or the waiting characters would land after
    // it.
    const auto Despejar = [&] {
        R += TmpTrecho.toUtf8();
        TmpTrecho.clear();
    };
    for (const QChar Q : TmpTexto) {
        const char16_t C = Q.unicode();
        if (C == u';' || C == u',' || C == u'=')
            TmpAspas = true;
        const bool TmpHex = (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F');
        // U+0001 followed by "AB" is written "\x1\x41\x42". The flag stays set after each escaped
        // digit, because that escape would also take in the next one.
        if (TmpEscaparHex && TmpHex) {
            Despejar();
            R += "\\x" + QByteArray::number(C, 16);
            continue;
        }
        TmpEscaparHex = false;
        static constexpr char Codigos[][2] = {{'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'},
                                              {'\t', 't'}, {'\v', 'v'}, {'"', '"'},  {'\\', '\\'}};
        const char *TmpCodigo = nullptr;
        for (const auto &P : Codigos)
            if (C == char16_t(P[0]))
                TmpCodigo = &P[1];
        if (TmpCodigo) {
            Despejar();
            R += '\\';
            R += *TmpCodigo;
        } else if (C == 0) {
            Despejar();
            R += "\\0";
            TmpEscaparHex = true;
        } else if (C <= 0x1F) {
            Despejar();
            R += "\\x" + QByteArray::number(C, 16);
            TmpEscaparHex = true;
        } else {
            TmpTrecho += Q;
        }
    }
    Despejar();
    // Only a space needs the test at the ends, as a tab is already "\t" by now. Quotes within R
    // are escaped, so the added pair cannot close early.
    if (TmpAspas || R.startsWith(' ') || R.endsWith(' '))
        R = '"' + R + '"';
    return R;
}
