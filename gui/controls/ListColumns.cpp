#include "gui/controls/ListColumns.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>

#include <algorithm>

namespace {

constexpr const char* kFitterName = "listColumnFitter";

void Fit(QTreeView* view)
{
  QHeaderView* header = view->header();
  const int last = header->count() - 1;
  for (int column = 0; column < last; ++column) {
    const int width = view->columnWidth(column);
    if (width <= 0 || view->isColumnHidden(column) || header->sectionResizeMode(column) != QHeaderView::Interactive)
      continue;
    const int contents = static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column);
    const int wanted = std::max(contents, header->sectionSizeHint(column));
    if (wanted > width)
      view->setColumnWidth(column, wanted);
  }
}

// Lives as the view's child and holds the connections to the view's current model.
class ColumnFitter : public QObject {
public:
  explicit ColumnFitter(QTreeView* view) : QObject(view), m_view(view)
  {
    setObjectName(QString::fromLatin1(kFitterName));
    Follow();
  }

  // Connects to the view's model when it is not the one followed yet.
  void Follow()
  {
    QAbstractItemModel* model = m_view->model();
    if (model == m_model)
      return;
    if (m_model)
      disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (!model)
      return;
    const auto fit = [this] { Later(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, fit);
    connect(model, &QAbstractItemModel::columnsInserted, this, fit);
    connect(model, &QAbstractItemModel::modelReset, this, fit);
    connect(model, &QAbstractItemModel::layoutChanged, this, fit);
    connect(model, &QAbstractItemModel::headerDataChanged, this, fit);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
              // Progress and other roles of the owner's own change no width.
              if (roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::DecorationRole))
                Later();
            });
  }

private:
  // Fits once the owner's changes of this turn are done. Queued, so that a model that
  // resets itself while the list is being destroyed (its child) never reaches the list: the
  // queued call dies with this object.
  void Later()
  {
    if (m_pending)
      return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_pending = false;
          Fit(m_view);
        },
        Qt::QueuedConnection);
  }

  QTreeView* m_view;
  QPointer<QAbstractItemModel> m_model;
  bool m_pending = false;
};

}  // namespace

void FitListColumns(QTreeView* view)
{
  if (!view)
    return;
  view->header()->setStretchLastSection(true);
  auto* fitter = static_cast<ColumnFitter*>(
      view->findChild<QObject*>(QString::fromLatin1(kFitterName), Qt::FindDirectChildrenOnly));
  if (!fitter)
    fitter = new ColumnFitter(view);
  fitter->Follow();
  Fit(view);
}
