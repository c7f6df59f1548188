#pragma once

#include <QFileDialog>

// Qt's own file dialog with the window's language on its parts (no Qt
// translations ship with the program; a desktop's native dialog would speak
// the system's language instead).
inline void TraduzirDialogo(QFileDialog *XDialogo)
{
    XDialogo->setOption(QFileDialog::DontUseNativeDialog, true);
    XDialogo->setLabelText(QFileDialog::LookIn, QStringLiteral("Pasta:"));
    XDialogo->setLabelText(QFileDialog::FileName, QStringLiteral("Nome do arquivo:"));
    XDialogo->setLabelText(QFileDialog::FileType, QStringLiteral("Tipo:"));
    XDialogo->setLabelText(QFileDialog::Accept, XDialogo->acceptMode() == QFileDialog::AcceptSave
                                                    ? QStringLiteral("Salvar")
                                                    : QStringLiteral("Abrir"));
    XDialogo->setLabelText(QFileDialog::Reject, QStringLiteral("Cancelar"));
}
