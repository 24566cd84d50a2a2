/*
 * Edits one item's access lists through three parts kept in step: the list of grantees, a combo
 * box of subjects that can still be added, and the right tree of the selected grantee. _share()
 * and _remove() move a subject between the combo box and the grantee list. The edited lists live
 * in _rightModel, which aclList() reads. Selecting a grantee runs _select(), which points the tree
 * at that subject and starts the questions about the folders above the item. Answers come through
 * callbacks that update the fields first and then redraw the status line and, for the modify
 * right, the enabled states.
 */
#include "gui/shared/widgets/accessright/accessrightwidget.h"

#include "gui/shared/widgets/common/elidingwidgets.h"
#include "gui/shared/widgets/common/greyedtip.h"

#include "gui/shared/resources.h"
#include "gui/shared/widgets/accessright/accessrightsubjectmodel.h"
#include "gui/shared/widgets/accessright/righttreemodel.h"
#include "ui_accessrightwidget.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/catalogitem.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"

#include "common/helpers/rightslist.h"
#include "common/slice/entries/catalogitem.h"
#include "rimefold/failuretext.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/accessrightshelper.h"
#include "strovex/slice/acltarget.h"

#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QToolBar>

#include <memory>

namespace Qsv {

AccessRightWidget::AccessRightWidget(QsmClient::CatalogItem* item, QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui_AccessRightWidget)
    , _item(item)
{
    _ui->setupUi(this);
    _ui->permTitle->setFullText(tr("Permissions"));

    _rightModel = new RightTreeModel(item, this);
    _ui->treeView->setModel(_rightModel);
    _subjectModel = new AccessRightSubjectModel(this);
    _ui->subjectCB->setModel(_subjectModel);
    _folderVisibilityL = new QLabel(this);
    _folderVisibilityL->setObjectName(QStringLiteral("folderVisibilityL"));
    // Names are other users' text.
    _folderVisibilityL->setTextFormat(Qt::PlainText);
    _folderVisibilityL->setWordWrap(true);
    _folderVisibilityL->setVisible(false);
    _ui->verticalLayout_3->addWidget(_folderVisibilityL);
    _statusL = new QLabel(this);
    _statusL->setObjectName(QStringLiteral("rightsStatusL"));
    _statusL->setTextFormat(Qt::PlainText);
    _statusL->setWordWrap(true);
    _statusL->setVisible(false);
    _ui->verticalLayout_3->addWidget(_statusL);

    connect(_ui->sharePB, &QPushButton::clicked, this, [this] { _share(); });
    connect(_ui->removePB, &QPushButton::clicked, this, [this] { _remove(); });
    // Runs for a click and for a selection set in code alike; _share() relies on this to load the
    // new grantee.
    connect(_ui->granteesL, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* current, QListWidgetItem*) { _select(current); });
    connect(_rightModel, &RightTreeModel::loadFailed, this, [this](const QString& message) {
        _ui->loadErrorL->setText(message);
        _ui->loadErrorL->setVisible(true);
    });
    connect(_rightModel, &RightTreeModel::loadEnded, this, [this] { _showStatus(); });
    // A new grantee's tree is built again when its own rights come.
    connect(_rightModel, &QAbstractItemModel::modelReset, this, [this] { _ui->treeView->expandToDepth(0); });

    _ui->action_Expand_All->setIcon(Resources::getIcon(ICON_EXPAND));
    _ui->action_Collapse_All->setIcon(Resources::getIcon(ICON_COLLAPSE));
    connect(_ui->action_Expand_All, &QAction::triggered, _ui->treeView, &QTreeView::expandAll);
    connect(_ui->action_Collapse_All, &QAction::triggered, _ui->treeView, &QTreeView::collapseAll);

    auto* toolBar = new QToolBar(this);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->setFixedHeight(24);
    _ui->toolbarLayout->addWidget(toolBar);
    toolBar->addAction(_ui->action_Expand_All);
    toolBar->addAction(_ui->action_Collapse_All);
    // A long "Permissions for ..." must not fold the two actions into an overflow menu.
    toolBar->setMinimumWidth(toolBar->sizeHint().width());

    // Runs while _mayModify is still false, so the controls start disabled and the grantees can be
    // looked at before the master answers. A null item gives an empty list.
    resetACLs(_item ? _item->aclList() : QList<Strovex::AccessControlList>());

    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acls = session ? session->aclManager() : nullptr;
    if (acls && _item) {
        // The master's own answer: it also counts the ranks of the item's managers, which
        // the client cannot see. A failed question locks the editor.
        const QString name = _item->getShortName();
        acls->testRightForObjectAsync(_item->catalogItem(), session->user(), Strovex::rightManageTarget, this,
                                      [this, name](bool granted, QString failure) {
                                          _modifyKnown = true;
                                          // Both conditions must hold: a grant that comes with a
                                          // failure text still leaves the editor locked.
                                          _mayModify = granted && failure.isEmpty();
                                          _modifyFailure = failure;
                                          if (!failure.isEmpty()) {
                                              qWarning().noquote()
                                                  << QStringLiteral("Access rights of '%1' cannot be changed here: %2")
                                                         .arg(name, failure);
                                          }
                                          // Must come before _refreshStates(), which uses the text
                                          // of _statusL as its reason when the question failed.
                                          _showStatus();
                                          _refreshStates();
                                          // Emitted last, so a receiver that calls mayModify() or
                                          // isModifyRightKnown() already gets the answer.
                                          Q_EMIT modifyRightKnown();
                                      });
    } else {
        // There is nobody to ask here. The question counts as settled while _mayModify stays
        // false, so the editor remains read-only.
        _modifyKnown = true;
    }
    _showStatus();
}

AccessRightWidget::~AccessRightWidget() { delete _ui; }

QList<Strovex::AccessControlList> AccessRightWidget::aclList() const { return _rightModel->aclList(); }

QsmClient::CatalogItem* AccessRightWidget::catalogItem() const { return _item; }

bool AccessRightWidget::mayModify() const { return _mayModify; }

bool AccessRightWidget::isModifyRightKnown() const { return _modifyKnown; }

// Rebuilds the grantee list, the right model and the combo box from the same list, then selects
// the first grantee. The two models are filled before _select() runs, because it reads from the
// right model.
void AccessRightWidget::resetACLs(const QList<Strovex::AccessControlList>& list)
{
    QPointer<AccessRightWidget> alive(this);
    QStringList grantees;
    for (const auto& acl : list) {
        grantees << acl.subject;
    }
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acls = session ? session->aclManager() : nullptr;

    // Lasts until the method returns. Clearing and filling the list therefore does not run
    // _select() on a half-built state, and neither does setCurrentRow(), which is why _select() is
    // called by hand below.
    const QSignalBlocker quiet(_ui->granteesL);
    _ui->granteesL->clear();
    for (const QString& key : qAsConst(grantees)) {
        auto* row = new QListWidgetItem(acls ? acls->readableSubject(key) : key, _ui->granteesL);
        // The key is what _select() and _remove() work with; the row's text is for display only
        // and is the bare key when there is no ACL manager.
        row->setData(Qt::UserRole, key);
        row->setToolTip(row->text());
    }
    _rightModel->resetACLs(list);
    // Passing the grantees leaves them out of the combo box, so nobody can be added twice from
    // there.
    _subjectModel->resetSubjects(grantees);
    _subjectModel->sortBySubject();
    _ui->subjectCB->setCurrentIndex(0);
    _ui->granteesL->setCurrentRow(0);
    if (_ui->granteesL->count() > 0) {
        _select(_ui->granteesL->currentItem());
    }
    if (!alive) {
        return;
    }
    _refreshStates();
}

void AccessRightWidget::_select(QListWidgetItem* current)
{
    // The current item is null when the list has none left; the tree then keeps what it shows.
    if (!current) {
        return;
    }
    // Goes null if the widget is destroyed while the right model changes subject, and the members
    // below must then be left alone.
    QPointer<AccessRightWidget> alive(this);
    _ui->permTitle->setFullText(tr("Permissions for %1").arg(current->text()));
    // Cleared before the subject changes, so the message of the previous grantee goes away while
    // one raised during the change stays.
    _ui->loadErrorL->setVisible(false);
    _ui->loadErrorL->clear();
    _rightModel->subjectChanged(current->data(Qt::UserRole).toString());
    if (!alive) {
        return;
    }
    _ui->treeView->expandToDepth(0);
    _showFolderVisibility(current->data(Qt::UserRole).toString());
    // Comes last because the text depends on whether the right model is loading and on
    // _folderAsking, which the two calls above may change.
    _showStatus();
}

QString AccessRightWidget::_shortName(const QString& name) const
{
    // A name is no word a wrapped line can break: a long one would widen the dialog.
    return ElidingLabel::elided(name, fontMetrics(), fontMetrics().averageCharWidth() * 40);
}

// Builds the text anew from the fields on each call, so code that changes one of them has to call
// this afterwards. The three questions are independent: while the modify right, a grantee's rights
// and the folders are all being asked, three lines show. With no line the label is hidden.
void AccessRightWidget::_showStatus()
{
    QStringList lines;
    if (!_modifyKnown) {
        lines << tr("Reading your rights on this entry...");
    } else if (!_modifyFailure.isEmpty()) {
        lines << Rimefold::withFailure(
            tr("Your rights on this entry could not be read: %1. Nothing can be changed here."), _modifyFailure);
    }
    if (_rightModel->isLoading()) {
        const QListWidgetItem* current = _ui->granteesL->currentItem();
        lines << tr("Reading the rights of %1...").arg(current ? _shortName(current->text()) : QString());
    }
    if (!_folderAsking.isEmpty()) {
        lines << tr("Asking whether %1 may open the folders above this entry...").arg(_shortName(_folderAsking));
    }
    _statusL->setText(lines.join(QLatin1Char('\n')));
    _statusL->setVisible(!lines.isEmpty());
}

void AccessRightWidget::_showFolderVisibility(const QString& subject)
{
    // Raised before the early returns below, so that switching to a group, for which nothing is
    // asked, also makes the answers still due for the previous user stale.
    ++_folderQuestion;
    _folderAsking.clear();
    _folderVisibilityL->setVisible(false);
    _folderVisibilityL->clear();
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::ACLManager* acls = session ? session->aclManager() : nullptr;
    QsmClient::UserManager* users = session ? session->userManager() : nullptr;
    QsmClient::EntityEntryCatalog* catalog = session ? session->entityEntryCatalog() : nullptr;
    if (!acls || !acls->helper() || !users || !catalog || !_item) {
        return;
    }
    // Only a user's sight can be asked of the master; a group's members may hold more.
    const auto details = acls->helper()->subjectDetails(subject);
    const std::shared_ptr<Strovex::User> user = details.first == Strovex::AccessRightsHelper::UserSubject
        ? users->getUserById(details.second)
        : nullptr;
    if (!user) {
        return;
    }
    // The outermost folder the user may not open hides everything below it: every folder
    // above is asked at once, innermost first.
    QList<QPair<QString, std::shared_ptr<Strovex::ACLTarget>>> folders;
    QSet<qlonglong> seen;
    // Climbs from the item's parent until an id of 0, an id already seen or a folder the catalog
    // does not have. For parents 12, then 5, then 0, it collects 12 and 5 in that order. The set
    // ends the walk if the parent ids form a loop, and folders found before a missing one are
    // still asked about.
    for (qlonglong id = _item->getParentID(); id != 0 && !seen.contains(id);) {
        seen.insert(id);
        QsmClient::FolderEntry* folder = catalog->folderById(id);
        if (!folder) {
            break;
        }
        folders.append({folder->getShortName(), folder->catalogItem()});
        id = folder->getParentID();
    }
    if (folders.isEmpty()) {
        return;
    }
    // Shared by the callbacks of one round of questions: left counts the answers still due, and
    // readable has one slot per folder, in the order of folders.
    struct Answers
    {
        int left = 0;
        QVector<bool> readable;
    };
    auto answers = std::make_shared<Answers>();
    // Set to the full count before the first question goes out, so left reaches 0 only with the
    // last answer.
    answers->left = folders.size();
    answers->readable.fill(true, folders.size());
    const quint64 question = _folderQuestion;
    const QString userName = user->name;
    _folderAsking = userName;
    for (int at = 0; at < folders.size(); ++at) {
        const QString name = folders.at(at).first;
        acls->testRightForObjectAsync(
            folders.at(at).second, user, FOLDER_PREFIX + FOLDER_SUFFIX_READ, this,
            [this, answers, at, question, name, userName, folders](bool granted, QString failure) {
                // Another grantee has been selected since, so the label and _folderAsking now
                // belong to a newer question and must not be changed.
                if (question != _folderQuestion) {
                    return;
                }
                if (!failure.isEmpty()) {
                    // Not known is not refused: the line would blame a folder wrongly.
                    qDebug().noquote() << QStringLiteral("Whether %1 may open '%2' is not known: %3")
                                              .arg(userName, name, failure);
                    granted = true;
                }
                // Stored by folder position, so the answers may come in any order.
                answers->readable[at] = granted;
                if (--answers->left > 0) {
                    return;
                }
                _folderAsking.clear();
                _showStatus();
                QString hiding;
                // No break on purpose: folders run from innermost to outermost, so the last
                // unreadable one wins. With readable false, true, false for folders A, B, C, the
                // line names C, the outermost.
                for (int i = 0; i < folders.size(); ++i) {
                    if (!answers->readable.at(i)) {
                        hiding = folders.at(i).first;
                    }
                }
                if (hiding.isEmpty()) {
                    return;
                }
                const QString line = tr("%1 cannot see this entry until its folder '%2' is shared too.");
                // Both names are filled in by a single arg() call, so a name that itself contains
                // "%2" is not replaced a second time. The label gets shortened names and the tool
                // tip the whole ones.
                _folderVisibilityL->setText(line.arg(_shortName(userName), _shortName(hiding)));
                _folderVisibilityL->setToolTip(line.arg(userName, hiding));
                _folderVisibilityL->setVisible(true);
            });
    }
}

void AccessRightWidget::_share()
{
    const int index = _ui->subjectCB->currentIndex();
    if (index < 0 || !_mayModify) {
        return;
    }
    QPointer<AccessRightWidget> alive(this);
    // Key and text are read before the row is removed, since afterwards the same index would mean
    // the next subject.
    const QString key = _subjectModel->data(_subjectModel->index(index), Qt::UserRole).toString();
    const QString text = _subjectModel->data(_subjectModel->index(index), Qt::DisplayRole).toString();
    _subjectModel->removeRows(index, 1);
    auto* row = new QListWidgetItem(text, _ui->granteesL);
    row->setData(Qt::UserRole, key);
    row->setToolTip(text);
    // Makes the new row current, which runs _select() through the list's signal. That is how the
    // right model hears of the new grantee, as nothing else here tells it.
    _ui->granteesL->setCurrentItem(row);
    if (!alive) {
        return;
    }
    _refreshStates();
}

void AccessRightWidget::_remove()
{
    QListWidgetItem* current = _ui->granteesL->currentItem();
    // The last grantee cannot be removed, which keeps an edited list from becoming empty;
    // _refreshStates() disables the button under the same condition.
    if (!current || !_mayModify || _ui->granteesL->count() < 2) {
        return;
    }
    QPointer<AccessRightWidget> alive(this);
    // Copied out because the item is deleted further down while both values are still needed.
    const QString text = current->text();
    const QString key = current->data(Qt::UserRole).toString();
    _subjectModel->addSubject(text, key);
    _subjectModel->sortBySubject();
    _rightModel->subjectRemoved(key);
    // Deleting the item also takes it out of the list. The right model has dropped the subject by
    // then, so a _select() caused by the change of current row finds the lists already updated.
    delete current;
    if (!alive) {
        return;
    }
    _refreshStates();
}

// Has to be called after each change to the modify right or to the number of grantees or
// candidates, because the three controls depend on them.
void AccessRightWidget::_refreshStates()
{
    // Nothing is refused before the master answers, nor when it could not.
    QString refusal;
    if (!_modifyFailure.isEmpty()) {
        // Reuses the explanation already on the status line, so _showStatus() must have run since
        // the failure was stored.
        refusal = _statusL->text();
    } else if (_modifyKnown && !_mayModify) {
        refusal = tr("You are not allowed to modify access policies for this entry.");
    }
    // Without a refusal, what the list lacks.
    const auto why = [this, &refusal](const QString& lack) {
        // Reasons are ranked: a refusal first, then the pending question, and only then what the
        // list lacks.
        if (!refusal.isEmpty())
            return refusal;
        return _modifyKnown ? lack : tr("Asking the master whether you may change these rights.");
    };
    // Removing needs at least two grantees. With one grantee and the modify right granted, the
    // button is disabled with the second reason; with none, with the first.
    GreyedTip::setEnabled(
        _ui->removePB, _mayModify && _ui->granteesL->count() > 1,
        why(_ui->granteesL->count() == 0
                ? tr("No user or group is in the list: there is no one to remove.")
                : tr("The last one in the list keeps the rights: share the entry with another first.")));
    GreyedTip::setEnabled(_ui->sharePB, _mayModify && _ui->subjectCB->count() > 0,
                          why(tr("Every user and group is in the list already.")));
    GreyedTip::setEnabled(_ui->treeView, _mayModify && _ui->granteesL->count() > 0,
                          why(tr("Share the entry with a user or group to set its rights.")));
}

} // namespace Qsv
