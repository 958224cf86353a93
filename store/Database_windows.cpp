#include "store/Database.h"

// This Windows build has no PostgreSQL client library yet: a station keeps every row in its own
// results file, and the operator is told why none goes to the server.
namespace Database {

namespace {

QString unsupported()
{
    return QStringLiteral("в этой версии для Windows отправка результатов в базу данных PostgreSQL не поддерживается; "
                          "результаты остаются в папке этого компьютера");
}

} // namespace

bool Supported() { return false; }

struct Session::Impl {};

Session::Session(QString /*uri*/)
    : d(std::make_unique<Impl>())
{
}

Session::~Session() = default;

void Session::close() {}

bool Session::connected() const { return false; }

std::optional<Failure> Session::connect(int /*timeoutMs*/, const Stopped & /*stopped*/)
{
    return Failure{unsupported(), false, true};
}

std::optional<Failure> Session::insert(const QStringList & /*fields*/, int /*timeoutMs*/, const Stopped & /*stopped*/,
                                       bool *added)
{
    *added = false;
    return Failure{unsupported(), false, true};
}

std::unique_ptr<QIODevice> OpenTable(const QString & /*uri*/, QString *error)
{
    *error = unsupported();
    return nullptr;
}

} // namespace Database
