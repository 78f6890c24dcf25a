#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

// The request that opens the address-collection sheet for an account group.
struct ArchiveAddressCollectionEdit {
    QUuid id;
    QString title;
    QStringList baseKeys;
    QStringList addresses;
};

// Edits the e-mail addresses and the name under which an account group of
// the archive gathers its mail; saving hands the result to the caller.
class ArchiveAddressCollectionSheet final : public QWidget {
    Q_OBJECT
public:
    struct Result {
        QString displayName;
        QStringList baseKeys;
        QStringList addresses;
    };

    explicit ArchiveAddressCollectionSheet(ArchiveAddressCollectionEdit edit, QWidget* parent = nullptr);

    QStringList addresses() const;
    void addAddressRow(const QString& text = {});

signals:
    void saved(const ArchiveAddressCollectionSheet::Result& result);
    void cancelled();

private:
    ArchiveAddressCollectionEdit m_edit;
    QLineEdit* m_name = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<QLineEdit*> m_addressEdits;
};
