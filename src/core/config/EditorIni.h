#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Velmora.ini changed as a person would change it by hand: the lines of the
// keys in XValores ("Grupo/Chave" and its text), and nothing else. Every
// other byte stays as it was: comments, blank lines, groups and keys the
// program does not know, values QSettings would cut at ";", the order.
//  - a key already there gets the new value in place, on its last line (the
//    one QSettings reads), a comment after it kept;
//  - a new key goes after the last key of its group, the group added at the
//    end when there is none;
//  - an empty text removes every line of the key.
// Values are written as QSettings writes them, so QSettings and LerTexto
// read them back as given.
QByteArray EditarIni(const QByteArray &XDados, const QList<QPair<QString, QString>> &XValores);
