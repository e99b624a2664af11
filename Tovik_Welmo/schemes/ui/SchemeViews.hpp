#pragma once
// Small pictures of a colour scheme: the palette strip with "Aa" (`SchemePreview`), a fake terminal
// screen in the scheme's colours (`SchemeSample`), where the scheme comes from (`SchemeCredit`), and
// the scheme list's row (`SchemeRowDelegate`).

#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <vector>

class QMessageBox;

namespace welmo {

// The alert of a scheme file that could not be read, open over `parent` until dismissed; `closed`
// runs when it goes.
QMessageBox* openImportFailure(QWidget* parent, const char* objectName, std::function<void()> closed);

QColor schemeColor(const std::string& text);

class SchemePreview final : public QWidget {
  public:
    explicit SchemePreview(TerminalScheme scheme, QWidget* parent = nullptr);
    void setScheme(TerminalScheme scheme);
    const TerminalScheme& scheme() const { return scheme_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    TerminalScheme scheme_;
};

class SchemeSample final : public QWidget {
  public:
    explicit SchemeSample(TerminalScheme scheme, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    TerminalScheme scheme_;
};

class SchemeCredit final : public QWidget {
  public:
    explicit SchemeCredit(const TerminalScheme& scheme, QWidget* parent = nullptr);
};

// The schemes the list shows, one row each; the display text is the name.
class SchemeListModel final : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void setSchemes(std::vector<TerminalScheme> schemes);
    const std::vector<TerminalScheme>& schemes() const { return schemes_; }
    // The first row of that name; -1 when none is listed.
    int rowOf(const std::string& name) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<TerminalScheme> schemes_;
};

// The list's rows: the colour strip, the name on one line, the licence at the trailing edge.
class SchemeRowDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace welmo
