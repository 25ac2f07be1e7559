/*
 * Combines a path edit, a folders-only tree and a QFileSystemModel rooted at the file system root
 * into one picker. SetDirectory is the single way the current folder changes: Enter in the edit,
 * clicks in the tree and callers all go through it. It normalises the path, updates the edit,
 * selects the folder in the tree, and signals only on a real change. The model loads folders
 * lazily, so ShowInTree is tried again when the widget is shown and whenever a folder on the path
 * finishes loading.
 */
#include "app/gui/folder_picker.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QVBoxLayout>

namespace gavrix::gui {

TFolderPicker::TFolderPicker(QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), tree_(new QTreeView(this)), model_(new QFileSystemModel(this)) {
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath(QDir::rootPath());
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  // Only the name column stays visible; the model's other columns are hidden.
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit_);
  layout->addWidget(tree_, 1);

  connect(edit_, &QLineEdit::returnPressed, this, [this] {
    // A path that is not an existing folder is replaced in the edit by the current folder.
    if (!SetDirectory(edit_->text())) edit_->setText(QDir::toNativeSeparators(directory_));
  });
  // The model reads folders in the background: the current folder is shown
  // once the folders on its way are read.
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
    if (directory_ == loaded || directory_.startsWith(loaded)) ShowInTree();
  });
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) { SetDirectory(model_->filePath(index)); });
}

bool TFolderPicker::SetDirectory(const QString& path) {
  QFileInfo info(path);
  if (path.isEmpty() || !info.isDir()) return false;
  // Cleaned absolute form, so "/a/b/../c/" and "/a/c" count as the same folder and compare equal
  // with directory_.
  const QString clean = QDir::cleanPath(info.absoluteFilePath());
  edit_->setText(QDir::toNativeSeparators(clean));
  // The same folder again: the edit shows the cleaned path, but the tree is left alone and no
  // signal is sent.
  if (clean == directory_) return true;
  directory_ = clean;
  ShowInTree();
  emit DirectoryChanged(directory_);
  return true;
}

void TFolderPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowInTree();
}

bool TFolderPicker::TreeShowsDirectory() const {
  const QModelIndex current = tree_->currentIndex();
  return current.isValid() && QDir::cleanPath(model_->filePath(current)) == directory_;
}

void TFolderPicker::ShowInTree() {
  const QModelIndex index = model_->index(directory_);
  // The model may not know the folder yet. The directoryLoaded connection calls this again once
  // the folders on its way are read.
  if (!index.isValid()) return;
  tree_->setCurrentIndex(index);
  tree_->expand(index);
  tree_->scrollTo(index);
}

}  // namespace gavrix::gui
