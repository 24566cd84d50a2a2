// GUI figures: the tree filter proxy over 20,000 items in 200 folders (cost of one filter
// keystroke), 500 items sharing one SVG renderer (a paint from the cache against one
// that rasterises first), and the import archive tree built from one chain of folders
// listed child before parent (10,000 and 20,000: the time must grow about linearly).
#include "common/slice/entries/importable.h"
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"
#include "gui/shared/core/treemodel/treemodel.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/widgets/importdialog/importarchivemodel.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class NamedItem : public Qsv::TreeModelItem
{
public:
    explicit NamedItem(QString name)
        : TreeModelItem(1)
        , _name(std::move(name))
    {}
    QVariant data(int column, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(_name) : TreeModelItem::data(column, role);
    }

private:
    QString _name;
};

class Catalog : public Qsv::TreeModel
{
public:
    Catalog(int folders, int perFolder)
    {
        _initRootItem(1);
        for (int f = 0; f < folders; ++f) {
            auto* folder = new NamedItem(QStringLiteral("folder %1").arg(f));
            QList<Qsv::TreeModelItem*> items;
            for (int i = 0; i < perFolder; ++i) {
                items << new NamedItem(QStringLiteral("machine-%1-%2").arg(f).arg(i));
            }
            addItem(rootItem(), folder);
            addItems(folder, items);
        }
    }
};

// One keystroke at a time, growing then shrinking the filter text, as a user types.
void BM_TreeProxyFilterKeystroke(benchmark::State& state)
{
    Catalog catalog(200, 100);
    Qsv::TreeSortFilterProxyModel proxy;
    proxy.setSourceModel(&catalog);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy.setFilterColumnsList({0});
    proxy.setRecursiveFilteringEnabled(false);
    const QStringList keystrokes = {"m",          "ma",          "mac",          "mach",        "machine-1",
                                    "machine-17", "machine-17-", "machine-17-4", "machine-17-", "machine-17",
                                    "machine-1",  "mach",        "ma",           "m",           ""};
    int next = 0;
    for (auto _ : state) {
        proxy.setFilterFixedString(keystrokes.at(next++ % keystrokes.size()));
        benchmark::DoNotOptimize(proxy.rowCount());
    }
    state.counters["items"] = 20000;
}
BENCHMARK(BM_TreeProxyFilterKeystroke)->Unit(benchmark::kMillisecond);

const QByteArray kPicture = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 100 100">
<rect x="8" y="12" width="84" height="58" rx="6" fill="#3689e6"/><rect x="16" y="20" width="68" height="42" fill="#fff"/>
<rect x="36" y="74" width="28" height="14" fill="#3689e6"/><circle cx="50" cy="41" r="14" fill="#68b723" opacity="0.7"/></svg>)";

struct IconScene
{
    QGraphicsScene scene;
    std::unique_ptr<Qsv::LibrSvgRenderer> renderer;
    QImage target{1600, 1280, QImage::Format_ARGB32_Premultiplied};

    IconScene()
    {
        renderer = std::make_unique<Qsv::LibrSvgRenderer>(kPicture);
        for (int i = 0; i < 500; ++i) {
            auto* item = new Qsv::LibrSvgItem;
            item->setSharedRenderer(renderer.get());
            item->setPos((i % 25) * 64, (i / 25) * 64);
            scene.addItem(item);
        }
    }
    void paint()
    {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        scene.render(&painter, QRectF(0, 0, 1600, 1280), QRectF(0, 0, 1600, 1280));
    }
};

void BM_SvgItemsCachedPaint(benchmark::State& state)
{
    IconScene icons;
    icons.paint(); // rasterises once
    for (auto _ : state) {
        icons.paint();
    }
    state.counters["rasterisations"] = icons.renderer->cachedImageCount();
}
BENCHMARK(BM_SvgItemsCachedPaint)->Unit(benchmark::kMillisecond);

void BM_SvgItemsFirstRasterisation(benchmark::State& state)
{
    IconScene icons;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<Qsv::LibrSvgRenderer>(kPicture);
        for (QGraphicsItem* item : icons.scene.items()) {
            static_cast<Qsv::LibrSvgItem*>(item)->setSharedRenderer(fresh.get());
        }
        icons.renderer = std::move(fresh);
        state.ResumeTiming();
        icons.paint();
    }
}
BENCHMARK(BM_SvgItemsFirstRasterisation)->Unit(benchmark::kMillisecond);

// The same 500 items, each with a renderer of its own: 500 rasterisations per paint.
void BM_SvgItemsUnsharedRasterisation(benchmark::State& state)
{
    IconScene icons;
    std::vector<std::unique_ptr<Qsv::LibrSvgRenderer>> own;
    for (auto _ : state) {
        state.PauseTiming();
        own.clear();
        for (QGraphicsItem* item : icons.scene.items()) {
            own.push_back(std::make_unique<Qsv::LibrSvgRenderer>(kPicture));
            static_cast<Qsv::LibrSvgItem*>(item)->setSharedRenderer(own.back().get());
        }
        state.ResumeTiming();
        icons.paint();
    }
}
BENCHMARK(BM_SvgItemsUnsharedRasterisation)->Unit(benchmark::kMillisecond);

// One chain of `folders` folders, each listed before its parent (`childFirst`: folder i's
// parent is folder i + 1, the last one at the top, so every folder but the last waits to
// be placed) or after it (the reference: folder i's parent is folder i - 1, each placed
// at once).
std::shared_ptr<Qsm::ImportableArchive> archiveTreeChain(int folders, bool childFirst)
{
    auto archive = std::make_shared<Qsm::ImportableArchive>();
    archive->fileType = Qsm::FileType::TAR;
    archive->descriptor = std::make_shared<Qsm::ArchiveDescriptor>();
    archive->descriptor->name = QStringLiteral("chain");
    for (int i = 1; i <= folders; ++i) {
        Qsm::FolderDescriptor folder{};
        folder.id = i;
        if (childFirst)
            folder.parentId = i == folders ? 0 : i + 1;
        else
            folder.parentId = i - 1;
        folder.shortName = QStringLiteral("folder %1").arg(i);
        archive->descriptor->folders << folder;
    }
    return archive;
}

// Only the build is timed: the previous tree goes down outside the clock, so each size
// is measured the same way (a teardown costs about as much as a build).
void archiveTreeBuild(benchmark::State& state, bool childFirst)
{
    const int folders = static_cast<int>(state.range(0));
    const auto archive = archiveTreeChain(folders, childFirst);
    Qsv::ArchiveTreeModel model;
    for (auto _ : state) {
        state.PauseTiming();
        model.setArchiveData({});
        state.ResumeTiming();
        model.setArchiveData({archive});
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["folders"] = folders;
}

void BM_ArchiveTreeChildFirstChain(benchmark::State& state) { archiveTreeBuild(state, true); }
BENCHMARK(BM_ArchiveTreeChildFirstChain)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ArchiveTreeParentFirstChain(benchmark::State& state) { archiveTreeBuild(state, false); }
BENCHMARK(BM_ArchiveTreeParentFirstChain)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
