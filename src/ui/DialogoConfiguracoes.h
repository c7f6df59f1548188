#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include "core/mensagens/Canais.h"

#include <functional>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Configurações…": everything of Velmora.ini in one window. Each field is
// checked as typed, with the reason beside it; "Salvar" writes only the
// settings the user changed here, onto the file as it is then (another
// window on the folder may have saved since this one was opened; the rest
// of the file stays as written, comments included), and the window applies
// it at once, also in the middle of a run. Not modal: the monitoring loop
// runs on the same thread.
class QComboBox;

class TDialogoConfiguracoes : public QDialog {
    Q_OBJECT
public:
    // XTextoTeste composes the test message as the window would send it,
    // and fills in what a channel tells besides.
    using TTextoTeste = std::function<std::string(TEventoCanal &XEvento)>;
    TDialogoConfiguracoes(const QString &XDiretorio, TTextoTeste XTextoTeste,
                          QWidget *Parent = nullptr);

    QLineEdit *EditToken1;
    QLineEdit *EditToken2;
    QLineEdit *EditChatId;
    QLineEdit *EditApiUrl;
    QLineEdit *EditCaFile;
    QCheckBox *ChkReenviar;
    QCheckBox *ChkAvisarRetorno;
    QCheckBox *ChkNotificar;
    QLineEdit *EditPerdaPct;
    QLineEdit *EditLatenciaMs;
    QLineEdit *EditJanelaMin;
    QLineEdit *EditRepetirMin; // [Alerta] RepetirMensagemMin
    QLineEdit *EditEsperaAcordar; // [Alerta] EsperaAoAcordar
    QLineEdit *EditConfirmarRetorno; // [Alerta] ConfirmarRetorno
    QLineEdit *EditReferencias;      // [Alerta] Referencias
    QCheckBox *ChkCausaNaMensagem;   // [Alerta] CausaNaMensagem
    QComboBox *CmbFamilia;           // [Geral] Familia
    QString FFamiliaLida;            // as Velmora.ini had it
    QLineEdit *EditDiasCiclos;       // [Historico] DiasCiclos
    QLineEdit *EditDiasMinutos;      // [Historico] DiasMinutos
    QLineEdit *EditHeartbeat;
    QLineEdit *EditHeartbeatSeg;
    QLineEdit *EditMetricas;
    QLineEdit *EditNtfy;
    QLineEdit *EditWebhook;
    QPushButton *BtnTestarNtfy;
    QPushButton *BtnTestarWebhook;
    QLabel *LblTesteNtfy;
    QLabel *LblTesteWebhook;
    QPushButton *BtnTestar1;
    QPushButton *BtnTestar2;
    QPushButton *BtnCaFile;
    QLabel *LblTeste1;
    QLabel *LblTeste2;
    QLabel *LblErro;
    QDialogButtonBox *Botoes;

    // The reason shown beside XCampo; empty when its value is fine.
    QString Motivo(QLineEdit *XCampo) const;
    // Checks every field and writes what changed since it was loaded or last
    // saved; false (and why, in LblErro) when a field is wrong or the file
    // could not be written.
    bool Salvar();

signals:
    // Written: the window reads the file again.
    void Salvo();

private:
    void Campo(QLineEdit *XCampo, std::function<QString(const QString &)> XRegra);
    void Carregar();
    // Every setting as the fields have it now: "Grupo/Chave" and its text
    // as written, "1"/"0" for a switch.
    QList<QPair<QString, QString>> Valores() const;
    bool Verificar();
    void Testar(int XBot);
    void Testar(TCanal XCanal);
    // CaFile as typed, made absolute; empty for none.
    std::string CaDigitado() const;

    QString FDiretorio;
    TTextoTeste FTextoTeste;
    QHash<QLineEdit *, QLabel *> FMotivos;
    QHash<QLineEdit *, std::function<QString(const QString &)>> FRegras;
    QHash<QString, QString> FCarregados; // Valores() as loaded or last saved
};
