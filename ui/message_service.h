// Message boxes, Yes/No questions and modal dialogs go through one service, so that tests can
// answer them without a blocking event loop. User-interface thread only.
#pragma once

#include <QString>

class QDialog;
class QWidget;

class CMessageService {
  public:
    virtual ~CMessageService() = default;

    // A modal message box with an OK button.
    virtual void Inform(QWidget* parent, const QString& text);
    // A modal question with Yes and No and a warning icon; true only for Yes.
    virtual bool Ask(QWidget* parent, const QString& text);
    // A modal question with Yes, No and Cancel and a warning icon (the save question).
    enum class Answer { Yes, No, Cancel };
    virtual Answer AskYesNoCancel(QWidget* parent, const QString& text);
    // Runs a modal dialog; returns its result (QDialog::Accepted or Rejected).
    virtual int Run(QDialog& dialog);
    // Asks for an existing file to open / a file name to save under; "" when cancelled.
    virtual QString AskOpenFile(QWidget* parent, const QString& filter);
    virtual QString AskSaveFile(QWidget* parent, const QString& filter);
    // The same, starting in the folder last used for this kind of file (FileKind), which is
    // then kept for the next time.
    QString AskOpenFileOf(QWidget* parent, const QString& filter, const QString& kind);
    QString AskSaveFileOf(QWidget* parent, const QString& filter, const QString& kind);

    // The service in use. Install replaces it (nullptr restores the default); the caller keeps
    // ownership of what it installs.
    static CMessageService& Get();
    static void Install(CMessageService* service);

  protected:
    // The folder the file dialog being asked for starts in; empty for the platform's choice.
    const QString& StartFolder() const { return m_startFolder; }

  private:
    QString m_startFolder;
};
