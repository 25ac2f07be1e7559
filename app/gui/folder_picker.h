// TFolderPicker: the drive box and directory list of a source or
// destination, as one control: a path field over a tree of folders.
// Typing a path and pressing Enter, or picking a folder in the tree, makes
// it the current directory; DirectoryChanged follows every change.
#pragma once

#include <QString>
#include <QWidget>

class QFileSystemModel;
class QLineEdit;
class QTreeView;

namespace gavrix::gui {

class TFolderPicker : public QWidget {
  Q_OBJECT

 public:
  explicit TFolderPicker(QWidget* parent = nullptr);

  // The current directory (an absolute path, no trailing separator but for "/").
  const QString& Directory() const noexcept { return directory_; }
  // Makes an existing folder current; false (nothing changes) otherwise.
  bool SetDirectory(const QString& path);

  // Whether the tree has the current directory selected (the tree fills in
  // the background, so this follows SetDirectory after a while).
  bool TreeShowsDirectory() const;

  QLineEdit* PathEdit() const noexcept { return edit_; }
  QTreeView* Tree() const noexcept { return tree_; }

 protected:
  // A hidden tree cannot scroll: the current folder is brought into view on showing.
  void showEvent(QShowEvent* event) override;

 signals:
  void DirectoryChanged(const QString& directory);

 private:
  void ShowInTree();

  QString directory_;
  QLineEdit* edit_;
  QTreeView* tree_;
  QFileSystemModel* model_;
};

}  // namespace gavrix::gui
