#pragma once

#include <QDateTime>
#include <QString>

// Line separator of the notification: line feed, then carriage return.
inline const QString FimLinha = QStringLiteral("\n\r");

// The event text of the connection-loss alarm.
inline const QString MensagemPerda = QStringLiteral("Perda de conexão!");

// First character upper case, the rest lower case (DESKTOP-01 -> Desktop-01).
QString CapitalizarNome(const QString &XNome);

// The machine name shown in notifications.
QString NomeDaMaquina();

// "address [description]", the description left out when blank: how the
// program names what it watches.
QString TextoDestino(const QString &XEndereco, const QString &XDescricao);

// The five labelled lines: title, date and time, machine, address with its
// description when not blank, and the event text.
QString TextoNotificacao(const QString &XTitulo, const QDateTime &XAgora, const QString &XMaquina,
                         const QString &XEndereco, const QString &XDescricao, const QString &XMsg);
