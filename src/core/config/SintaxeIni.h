#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Velmora.ini as QSettings (IniFormat) reads and writes it, for the code
// that must agree with it byte for byte: the reader of values QSettings
// cuts at ";" and the editor that changes a line and leaves the others.

// One line of an ini as QSettings splits them, from XPos: [XInicio, XFim),
// XIgual its "=" outside quotes or -1. QSettings skips "; ..." lines, and
// ends a line at any ";" outside quotes: XFim is then on that ";". A quote
// left open or a "\" before the line's end carries it over the next ones.
bool LinhaIni(const QByteArray &XDados, qsizetype &XPos, qsizetype &XInicio, qsizetype &XFim, qsizetype &XIgual);

// Where the physical line that holds XPos ends: its "\n" or "\r", or the end.
qsizetype FimDaLinha(const QByteArray &XDados, qsizetype XPos);

// The group lines and key lines of an ini, in the file's order (a UTF-8
// byte order mark skipped); lines QSettings ignores are left out.
struct TLinhaIni {
    qsizetype FInicio = 0; // as LinhaIni gives them
    qsizetype FFim = 0;
    qsizetype FIgual = -1; // -1 on a group line
    QString FGrupo;        // the group as its keys begin: "Grupo/", empty for General
    QString FChave;        // a key line's "Grupo/Chave", as QSettings names it
};
QList<TLinhaIni> LinhasIni(const QByteArray &XDados);

// A key or group name as written ("a\\b", "%41"), as QSettings names it.
QString NomeIni(const QByteArray &XTexto);

// A value as QSettings unescapes it (quotes, "\\" escapes, a list joined
// with ","), from XDe up to XAte. With XPontoEVirgula, a ";" outside quotes
// that follows a character of the value is part of it, as in a URL's query;
// one that starts the value or follows a blank or a closing quote begins a
// comment, as in "ApiUrl=https://...   ; optional". XFim, when given, is
// where the value stopped: that ";" or XAte.
QString ValorIni(const QByteArray &XDados, qsizetype XDe, qsizetype XAte, bool XPontoEVirgula,
                 qsizetype *XFim = nullptr);

// A group or key name as QSettings writes it: "/" as "\\", anything but
// letters, digits, "_", "-" and "." as %XX or %UXXXX.
QByteArray EscreverNomeIni(const QString &XNome);

// A text value as QSettings writes it: UTF-8, control characters, quotes
// and backslashes escaped, in quotes when it holds ";", "," or "=" or
// begins or ends with a blank, a leading "@" doubled. QSettings reads it
// back as the same text, and so does LerTexto.
QByteArray EscreverValorIni(const QString &XValor);
