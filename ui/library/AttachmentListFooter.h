#pragma once

#include <QFrame>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class LibraryReading;
class QGridLayout;
class QLabel;
class QToolButton;

// One attachment of an archived message as a card: its thumbnail or the
// symbol of its kind, its name, a status line and an open button. A picture
// of a message that is not too large is extracted at once for its thumbnail;
// any other attachment is extracted only when it is opened, so a message with
// many large attachments costs nothing until the user asks for one.
class ArchivedAttachmentTile final : public QFrame {
    Q_OBJECT

public:
    enum class LoadState { failed, idle, preparing, ready, opening };

    struct Source {
        QString fileName;
        int partIndex = 0;     // which of the message's attachments of this name
        int position = 0;      // its place in the message's list
        QString archiveRootPath;
        QString emlRelativePath;
    };

    ArchivedAttachmentTile(LibraryReading& reading, Source source, QWidget* parent = nullptr);

    LoadState state() const { return m_state; }
    QString statusText() const;
    const QString& fileName() const { return m_source.fileName; }
    const std::optional<QString>& preparedFile() const { return m_fileURL; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }

    // Extracts now (a picture for its thumbnail), unless a file is prepared.
    void prepareAttachment(bool thenOpen = false);
    void openAttachment();

signals:
    void stateChanged();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setState(LoadState state, const QString& error = {});
    void refresh();
    void openPrepared();
    void handToDesktop(const QString& path);

    LibraryReading& m_reading;
    Source m_source;
    std::optional<QString> m_fileURL;
    QPixmap m_thumbnail;
    LoadState m_state = LoadState::idle;
    QString m_error;
    int m_generation = 0;
    QLabel* m_thumbnailLabel;
    QWidget* m_spinner;
    QLabel* m_status;
    QToolButton* m_open;
};

// The attachments of the previewed message: a header with their number and a
// grid of tiles at least 260 px wide.
class AttachmentListFooter final : public QFrame {
    Q_OBJECT

public:
    AttachmentListFooter(LibraryReading& reading, QWidget* parent = nullptr);

    // names: already passed through AttachmentRules::displayableNames.
    // `messageSize`: the copy's size as its record has it (the file itself is
    // never asked on the window's thread: its drive may not answer).
    void setAttachments(const QStringList& names, const QString& archiveRootPath, const QString& emlRelativePath,
                        qint64 messageSize = 0);
    const QList<ArchivedAttachmentTile*>& tiles() const { return m_tiles; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTiles();

    LibraryReading& m_reading;
    QLabel* m_count;
    QGridLayout* m_grid;
    QList<ArchivedAttachmentTile*> m_tiles;
    int m_columns = 0;
};
