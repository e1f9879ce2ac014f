#include "RegistryStore.h"

#include "platform/base/FileTrust.h"
#include "platform/base/Text.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quarn::platform::registry {
namespace {

using quarn::platform::FileTrust;

constexpr int kBusyTimeoutMs = 10000;

// SQLite gives every connection the memory of twenty cache pages at once and touches all of
// it; a store reads a few pages, so each page is allocated when it is read instead. Set
// before SQLite's first use in the process (this file holds all of it).
void ConfigureSqlite()
{
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

bool IsBusy(int rc)
{
  return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

// Runs sql again while the store is busy, up to the busy time-out. SQLite answers busy at
// once, without its busy handler, where waiting could deadlock: two connections that both
// read and then want to write, as two processes setting up one new store (its log and its
// tables) at the same time do. The one refused lets go of its lock and tries again.
int ExecWhileBusy(sqlite3* db, const char* sql)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (!IsBusy(rc) || std::chrono::steady_clock::now() >= deadline)
      return rc;
    if (!sqlite3_get_autocommit(db))
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Statements are cached by the address of their text.
const char* const kBeginRead = "BEGIN";
const char* const kBeginWrite = "BEGIN IMMEDIATE";
const char* const kCommit = "COMMIT";

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, mtime INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, lname));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB, UNIQUE(key, lname));";

std::uint64_t FileTimeNow()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + static_cast<std::uint64_t>(ts.tv_nsec) / 100 +
         116444736000000000ull;
}

// A path for an SQLite URI: '?' and '#' would end it, '%' starts an escape.
std::string UriPath(const std::string& path)
{
  std::string out;
  for (char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string Lower(std::u16string_view name)
{
  return quarn::platform::ToLowerCopy(name);
}

void BindText(sqlite3_stmt* st, int index, std::u16string_view text)
{
  // An empty view may have no data pointer, which would bind NULL instead of "".
  sqlite3_bind_text16(st, index, text.empty() ? u"" : text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                      SQLITE_TRANSIENT);
}

std::u16string ColumnText(sqlite3_stmt* st, int column)
{
  const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(st, column));
  int bytes = sqlite3_column_bytes16(st, column);
  return p ? std::u16string(p, static_cast<size_t>(bytes) / sizeof(char16_t)) : std::u16string();
}

// The installation's group: QUARN_GROUP, else "quarn" when it exists.
bool InstallGroup(gid_t& gid)
{
  const char* name = std::getenv("QUARN_GROUP");
  if (!name || !*name)
    name = "quarn";
  group* g = getgrnam(name);
  if (!g)
    return false;
  gid = g->gr_gid;
  return true;
}

int MakeDirectories(const std::string& dir, mode_t mode)
{
  if (dir.empty())
    return 0;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    int rc = MakeDirectories(dir.substr(0, slash), 0755);
    if (rc)
      return rc;
  }
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return errno;
  return 0;
}

}  // namespace

// Binds, steps and resets one cached statement.
class RegistryStore::Statement {
public:
  Statement(RegistryStore& store, const char* sql) : m_st(store.Prepare(sql)) {}
  ~Statement()
  {
    if (m_st) {
      sqlite3_reset(m_st);
      sqlite3_clear_bindings(m_st);
    }
  }
  explicit operator bool() const { return m_st != nullptr; }
  sqlite3_stmt* get() const { return m_st; }
  Statement& Int(int index, std::int64_t value)
  {
    sqlite3_bind_int64(m_st, index, value);
    return *this;
  }
  Statement& Text(int index, std::u16string_view value)
  {
    BindText(m_st, index, value);
    return *this;
  }
  int Step() { return sqlite3_step(m_st); }

private:
  sqlite3_stmt* m_st;
};

RegistryStore::RegistryStore(Root root, std::string path, bool systemLocation)
  : m_root(root), m_path(std::move(path)), m_systemLocation(systemLocation)
{
}

RegistryStore::~RegistryStore()
{
  for (auto& [sql, st] : m_statements)
    sqlite3_finalize(st);
  if (m_db)
    sqlite3_close(m_db);
}

sqlite3_stmt* RegistryStore::Prepare(const char* sql)
{
  auto it = m_statements.find(sql);
  if (it != m_statements.end())
    return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
    return nullptr;
  m_statements.emplace(sql, st);
  return st;
}

LONG RegistryStore::MapError(int rc, bool write) const
{
  switch (rc & 0xFF) {
  case SQLITE_OK:
  case SQLITE_DONE:
  case SQLITE_ROW:
    return ERROR_SUCCESS;
  case SQLITE_READONLY:
  case SQLITE_PERM:
  case SQLITE_AUTH:
  case SQLITE_CANTOPEN:
    return ERROR_ACCESS_DENIED;
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return ERROR_SHARING_VIOLATION;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return ERROR_BADDB;
  case SQLITE_NOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  default:
    return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

LONG RegistryStore::Unprepared(LONG missing) const
{
  // A store without its tables yet (created, never written) has no keys; any other failure
  // to compile a statement is the store's own.
  const int rc = sqlite3_errcode(m_db);
  return (rc & 0xFF) == SQLITE_ERROR ? missing : MapError(rc, false);
}

LONG RegistryStore::CreateFile()
{
  bool explicitDir = !m_systemLocation;
  gid_t gid = 0;
  bool shared = m_root == Root::Machine && InstallGroup(gid);
  mode_t dirMode = m_root == Root::User ? 0700 : (shared && !explicitDir ? 02775 : 0755);
  // The machine store holds the accounts' password hashes: no rights for others.
  mode_t fileMode = m_root == Root::User ? 0600 : m_root == Root::Machine ? (shared ? 0660 : 0600) : 0644;
  auto slash = m_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : m_path.substr(0, slash);
  if (MakeDirectories(dir, dirMode) != 0)
    return ERROR_ACCESS_DENIED;
  if (shared && !explicitDir && !dir.empty()) {
    if (chown(dir.c_str(), static_cast<uid_t>(-1), gid) != 0) { /* keep the directory's own group */
    }
  }
  // The store gets its header under a name of its own and is then linked into place: an
  // opener never meets a store file still without its header, and of two processes that
  // create it at once the second takes the first one's. Where the file system has no links,
  // the file is made in place, its header written under a lock that openers of an empty
  // file wait for.
  std::string temp = m_path + ".new-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return ERROR_ACCESS_DENIED;
  LONG result = InitializeFile(fd, temp, fileMode, shared, gid);
  const bool inPlace = result == ERROR_SUCCESS && link(temp.c_str(), m_path.c_str()) != 0 && errno != EEXIST;
  close(fd);
  unlink(temp.c_str());
  if (!inPlace)
    return result;
  fd = open(m_path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, fileMode);
  if (fd < 0)
    return errno == EEXIST ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  flock(fd, LOCK_EX);
  result = InitializeFile(fd, m_path, fileMode, shared, gid);
  if (result != ERROR_SUCCESS)
    unlink(m_path.c_str());
  close(fd);
  return result;
}

// Gives a new store file its mode, group and header (write-ahead log mode).
LONG RegistryStore::InitializeFile(int fd, const std::string& path, mode_t fileMode, bool shared, gid_t gid)
{
  if (fchmod(fd, fileMode) != 0)
    return ERROR_ACCESS_DENIED;
  if (shared && fchown(fd, static_cast<uid_t>(-1), gid) != 0) { /* a group the caller may not give */
  }
  ConfigureSqlite();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK)
    rc = ExecWhileBusy(db, "PRAGMA journal_mode=WAL");
  sqlite3_close(db);
  return rc == SQLITE_OK ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegistryStore::Open(bool forWrite)
{
  if (m_db)
    return ERROR_SUCCESS;
  struct stat st {};
  if (stat(m_path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return ERROR_ACCESS_DENIED;
    if (!forWrite)
      return ERROR_FILE_NOT_FOUND;
    if (StoresReadOnly())
      return ERROR_ACCESS_DENIED;
    LONG rc = CreateFile();
    if (rc != ERROR_SUCCESS)
      return rc;
    if (stat(m_path.c_str(), &st) != 0)
      return ERROR_ACCESS_DENIED;
  }
  if (!S_ISREG(st.st_mode))
    return ERROR_ACCESS_DENIED;
  // The machine store holds the accounts' password hashes: one that an earlier version made
  // readable by others loses their rights, with its logs, once its owner opens it.
  if (m_root == Root::Machine && st.st_uid == geteuid() && (st.st_mode & S_IRWXO) != 0 && !StoresReadOnly()) {
    for (const std::string& file : StoreFiles()) {
      struct stat side {};
      if (stat(file.c_str(), &side) == 0 && side.st_uid == geteuid())
        chmod(file.c_str(), side.st_mode & 0777 & ~S_IRWXO);
    }
  }
  if (st.st_size == 0) {
    // An empty store file lost its content (creating one writes its header at once, under a
    // lock waited for here): it is a damaged store, never "no setting".
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return ERROR_ACCESS_DENIED;
    flock(fd, LOCK_SH);
    struct stat now {};
    const bool empty = fstat(fd, &now) != 0 || now.st_size == 0;
    close(fd);
    if (empty)
      return ERROR_BADDB;
  }
  // The classes store decides what code is loaded: it is used only while it, its folder and
  // every journal beside it (which SQLite would replay into it) are owned by root or the
  // calling user and writable by nobody else.
  if (m_root == Root::Classes) {
    FileTrust trust = CheckFileTrust(m_path, &m_refusalWhere);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      if (trust != FileTrust::Trusted)
        break;
      const FileTrust side = CheckFileOnlyTrust(m_path + suffix);
      if (side != FileTrust::Missing) {
        trust = side;
        m_refusalWhere = m_path + suffix;
      }
    }
    m_refusal = trust;
    if (trust != FileTrust::Trusted)
      return ERROR_ACCESS_DENIED;
    m_refusalWhere.clear();
  }

  ConfigureSqlite();
  int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK)
    rc = Validate();
  // A store that is only busy is opened again later, never taken as one this caller may
  // only read.
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_NOTADB && (rc & 0xFF) != SQLITE_CORRUPT && !IsBusy(rc)) {
    sqlite3_close(m_db);
    m_db = nullptr;
    rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK)
      rc = Validate();
    struct stat wal {};
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_NOTADB && (rc & 0xFF) != SQLITE_CORRUPT &&
        stat((m_path + "-wal").c_str(), &wal) != 0) {
      // A caller who may only read a store whose log was removed (it is recreated by the
      // next writer) cannot create the log's index: with no log, the file alone holds every
      // committed write, and it is read as it is.
      sqlite3_close(m_db);
      m_db = nullptr;
      rc = sqlite3_open_v2(("file:" + UriPath(m_path) + "?immutable=1").c_str(), &m_db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
      if (rc == SQLITE_OK)
        rc = Validate();
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_close(m_db);
    m_db = nullptr;
    return MapError(rc, false);
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  m_readOnly = sqlite3_db_readonly(m_db, "main") == 1;
  // Write-ahead log: a commit appends to the log without waiting for the disk (a process
  // that ends loses nothing; RegFlushKey makes everything durable). The log and its index
  // stay after the last connection closes, so users who may only read the store can
  // still open it.
  int persist = 1;
  sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (!m_readOnly) {
    rc = ExecWhileBusy(m_db, "PRAGMA journal_mode=WAL");
    if (rc == SQLITE_OK)
      rc = ExecWhileBusy(m_db, kSchema);
    if (rc != SQLITE_OK) {
      LONG error = MapError(rc, true);
      sqlite3_close(m_db);
      m_db = nullptr;
      return error;
    }
  }
  return ERROR_SUCCESS;
}

int RegistryStore::Validate()
{
  // Reading the schema shows a file that is no store at all or a damaged one now, not as a
  // missing key later.
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  return sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

std::string RegistryStore::Problem(std::string* why)
{
  std::lock_guard<std::mutex> lock(m_lock);
  const LONG rc = Open(false);
  std::string problem;
  std::string said;
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    // usable, or not made yet
  } else if (m_root == Root::Classes && m_refusal != FileTrust::Trusted) {
    problem = FileTrustText(m_refusal);
    said = m_refusalWhere + " " + FileTrustFault(m_refusal);
  } else {
    problem = rc == ERROR_BADDB ? "corrupt" : "unreadable";
    said = m_path + (rc == ERROR_BADDB ? " is corrupt" : " cannot be read");
  }
  if (why)
    *why = said;
  return problem;
}

LONG RegistryStore::Begin(bool write)
{
  if (write && StoresReadOnly())
    return ERROR_ACCESS_DENIED;
  LONG rc = Open(write);
  if (rc != ERROR_SUCCESS)
    return rc;
  if (write && m_readOnly)
    return ERROR_ACCESS_DENIED;
  Statement begin(*this, write ? kBeginWrite : kBeginRead);
  return begin ? MapError(begin.Step(), write) : (write ? ERROR_CANTWRITE : ERROR_CANTREAD);
}

LONG RegistryStore::Finish(LONG result, bool write)
{
  if (result == ERROR_SUCCESS) {
    Statement commit(*this, kCommit);
    int rc = commit ? commit.Step() : SQLITE_ERROR;
    if (rc == SQLITE_DONE)
      return ERROR_SUCCESS;
    result = MapError(rc, write);
  }
  if (!sqlite3_get_autocommit(m_db))
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

LONG RegistryStore::CheckKey(std::int64_t key)
{
  if (key == kRootKey)
    return ERROR_SUCCESS;
  Statement st(*this, "SELECT 1 FROM keys WHERE id = ?1");
  if (!st)
    return ERROR_KEY_DELETED;
  int rc = st.Int(1, key).Step();
  if (rc == SQLITE_ROW)
    return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapError(rc, false);
}

LONG RegistryStore::FindChild(std::int64_t parent, std::u16string_view name, std::int64_t& id)
{
  Statement st(*this, "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
  if (!st)
    return Unprepared(ERROR_FILE_NOT_FOUND);
  int rc = st.Int(1, parent).Text(2, Lower(name)).Step();
  if (rc == SQLITE_ROW) {
    id = sqlite3_column_int64(st.get(), 0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : MapError(rc, false);
}

LONG RegistryStore::Resolve(std::int64_t parent, const std::vector<std::u16string>& path, std::int64_t& id)
{
  LONG rc = CheckKey(parent);
  if (rc != ERROR_SUCCESS)
    return rc;
  id = parent;
  for (const auto& part : path) {
    rc = FindChild(id, part, id);
    if (rc != ERROR_SUCCESS)
      return rc;
  }
  return ERROR_SUCCESS;
}

LONG RegistryStore::Touch(std::int64_t key)
{
  if (key == kRootKey)
    return ERROR_SUCCESS;
  Statement st(*this, "UPDATE keys SET mtime = ?2 WHERE id = ?1");
  if (!st)
    return ERROR_CANTWRITE;
  return MapError(st.Int(1, key).Int(2, static_cast<std::int64_t>(FileTimeNow())).Step(), true);
}

LONG RegistryStore::OpenKey(std::int64_t parent, const std::vector<std::u16string>& path, std::int64_t& id)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(false);
  if (rc != ERROR_SUCCESS)
    return rc;
  return Finish(Resolve(parent, path, id), false);
}

LONG RegistryStore::CreateKey(std::int64_t parent, const std::vector<std::u16string>& path, std::int64_t& id,
                              bool& created)
{
  created = false;
  {
    // Most calls open a key that exists: try without asking for write access first, so
    // that a caller who may only read the store can still open its keys this way.
    std::lock_guard<std::mutex> lock(m_lock);
    LONG rc = Begin(false);
    if (rc == ERROR_SUCCESS)
      rc = Finish(Resolve(parent, path, id), false);
    if (rc != ERROR_FILE_NOT_FOUND)
      return rc;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(true);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(parent);
  id = parent;
  std::uint64_t now = FileTimeNow();
  for (size_t i = 0; rc == ERROR_SUCCESS && i < path.size(); ++i) {
    std::int64_t child = 0;
    rc = FindChild(id, path[i], child);
    if (rc == ERROR_FILE_NOT_FOUND) {
      Statement st(*this, "INSERT INTO keys(parent, name, lname, mtime) VALUES(?1, ?2, ?3, ?4)");
      if (!st) {
        rc = ERROR_CANTWRITE;
        break;
      }
      rc = MapError(
          st.Int(1, id).Text(2, path[i]).Text(3, Lower(path[i])).Int(4, static_cast<std::int64_t>(now)).Step(), true);
      if (rc != ERROR_SUCCESS)
        break;
      child = sqlite3_last_insert_rowid(m_db);
      rc = Touch(id);
      created = true;
    }
    id = child;
  }
  rc = Finish(rc, true);
  if (rc != ERROR_SUCCESS)
    created = false;
  return rc;
}

LONG RegistryStore::QueryValue(std::int64_t key, std::u16string_view name, DWORD& type, std::vector<BYTE>& data)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(false);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS) {
    Statement st(*this, "SELECT type, data FROM vals WHERE key = ?1 AND lname = ?2");
    if (!st)
      return Finish(Unprepared(ERROR_FILE_NOT_FOUND), false);
    int src = st.Int(1, key).Text(2, Lower(name)).Step();
    if (src == SQLITE_ROW) {
      type = static_cast<DWORD>(sqlite3_column_int64(st.get(), 0));
      const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st.get(), 1));
      data.assign(p, p + sqlite3_column_bytes(st.get(), 1));
    } else {
      rc = src == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : MapError(src, false);
    }
  }
  return Finish(rc, false);
}

LONG RegistryStore::SetValue(std::int64_t key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(true);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS) {
    // An existing value keeps its place in the enumeration and the case of its name.
    Statement st(*this,
                 "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                 " ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!st) {
      rc = ERROR_CANTWRITE;
    } else {
      st.Int(1, key).Text(2, name).Text(3, Lower(name)).Int(4, type);
      sqlite3_bind_blob(st.get(), 5, size ? data : reinterpret_cast<const BYTE*>(""), static_cast<int>(size),
                        SQLITE_TRANSIENT);
      rc = MapError(st.Step(), true);
    }
  }
  if (rc == ERROR_SUCCESS)
    rc = Touch(key);
  return Finish(rc, true);
}

LONG RegistryStore::DeleteValue(std::int64_t key, std::u16string_view name)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Open(false);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = Begin(true);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS) {
    Statement st(*this, "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
    rc = st ? MapError(st.Int(1, key).Text(2, Lower(name)).Step(), true) : ERROR_CANTWRITE;
    if (rc == ERROR_SUCCESS && sqlite3_changes(m_db) == 0)
      rc = ERROR_FILE_NOT_FOUND;
  }
  if (rc == ERROR_SUCCESS)
    rc = Touch(key);
  return Finish(rc, true);
}

LONG RegistryStore::DeleteBelow(std::int64_t key, bool includeKey)
{
  static const char* const kValues =
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
      " DELETE FROM vals WHERE key IN t";
  static const char* const kKeys =
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
      " DELETE FROM keys WHERE id IN t AND (?2 OR id <> ?1)";
  Statement values(*this, kValues);
  if (!values)
    return ERROR_CANTWRITE;
  LONG rc = MapError(values.Int(1, key).Step(), true);
  if (rc != ERROR_SUCCESS)
    return rc;
  Statement keys(*this, kKeys);
  if (!keys)
    return ERROR_CANTWRITE;
  return MapError(keys.Int(1, key).Int(2, includeKey ? 1 : 0).Step(), true);
}

LONG RegistryStore::DeleteKey(std::int64_t parent, const std::vector<std::u16string>& path, bool recursive)
{
  std::lock_guard<std::mutex> lock(m_lock);
  // A key of a store that does not exist does not exist.
  LONG rc = Open(false);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = Begin(true);
  if (rc != ERROR_SUCCESS)
    return rc;
  std::int64_t id = 0;
  rc = Resolve(parent, path, id);
  if (rc == ERROR_SUCCESS && id == kRootKey)
    rc = ERROR_ACCESS_DENIED;
  if (rc == ERROR_SUCCESS && !recursive) {
    Statement st(*this, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    int src = st ? st.Int(1, id).Step() : SQLITE_ERROR;
    if (src == SQLITE_ROW)
      rc = ERROR_ACCESS_DENIED;
    else if (src != SQLITE_DONE)
      rc = MapError(src, true);
  }
  std::int64_t keyParent = kRootKey;
  if (rc == ERROR_SUCCESS) {
    Statement st(*this, "SELECT parent FROM keys WHERE id = ?1");
    if (st && st.Int(1, id).Step() == SQLITE_ROW)
      keyParent = sqlite3_column_int64(st.get(), 0);
  }
  if (rc == ERROR_SUCCESS)
    rc = DeleteBelow(id, true);
  if (rc == ERROR_SUCCESS)
    rc = Touch(keyParent);
  return Finish(rc, true);
}

LONG RegistryStore::DeleteContents(std::int64_t key)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Open(false);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = Begin(true);
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS)
    rc = DeleteBelow(key, false);
  if (rc == ERROR_SUCCESS)
    rc = Touch(key);
  return Finish(rc, true);
}

LONG RegistryStore::EnumKey(std::int64_t key, DWORD index, std::u16string& name, std::uint64_t& lastWrite)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(false);
  if (rc == ERROR_FILE_NOT_FOUND && key == kRootKey)
    return ERROR_NO_MORE_ITEMS;
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS) {
    Statement st(*this, "SELECT name, mtime FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    int src = st ? st.Int(1, key).Int(2, index).Step() : SQLITE_DONE;
    if (src == SQLITE_ROW) {
      name = ColumnText(st.get(), 0);
      lastWrite = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 1));
    } else {
      rc = src == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : MapError(src, false);
    }
  }
  return Finish(rc, false);
}

LONG RegistryStore::EnumValue(std::int64_t key, DWORD index, std::u16string& name, DWORD& type, std::vector<BYTE>& data)
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(false);
  if (rc == ERROR_FILE_NOT_FOUND && key == kRootKey)
    return ERROR_NO_MORE_ITEMS;
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS) {
    Statement st(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    int src = st ? st.Int(1, key).Int(2, index).Step() : SQLITE_DONE;
    if (src == SQLITE_ROW) {
      name = ColumnText(st.get(), 0);
      type = static_cast<DWORD>(sqlite3_column_int64(st.get(), 1));
      const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st.get(), 2));
      data.assign(p, p + sqlite3_column_bytes(st.get(), 2));
    } else {
      rc = src == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : MapError(src, false);
    }
  }
  return Finish(rc, false);
}

LONG RegistryStore::QueryInfo(std::int64_t key, KeyInfo& info)
{
  info = KeyInfo();
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Begin(false);
  if (rc == ERROR_FILE_NOT_FOUND && key == kRootKey)
    return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS)
    return rc;
  rc = CheckKey(key);
  if (rc == ERROR_SUCCESS) {
    Statement keys(*this, "SELECT name FROM keys WHERE parent = ?1");
    int src = keys ? keys.Int(1, key).Step() : SQLITE_DONE;
    for (; src == SQLITE_ROW; src = keys.Step()) {
      ++info.subKeys;
      info.maxSubKeyLen = std::max<DWORD>(info.maxSubKeyLen,
                                          static_cast<DWORD>(sqlite3_column_bytes16(keys.get(), 0) / 2));
    }
    if (src != SQLITE_DONE)
      rc = MapError(src, false);
  }
  if (rc == ERROR_SUCCESS) {
    Statement vals(*this, "SELECT name, length(data) FROM vals WHERE key = ?1");
    int src = vals ? vals.Int(1, key).Step() : SQLITE_DONE;
    for (; src == SQLITE_ROW; src = vals.Step()) {
      ++info.values;
      info.maxValueNameLen = std::max<DWORD>(info.maxValueNameLen,
                                             static_cast<DWORD>(sqlite3_column_bytes16(vals.get(), 0) / 2));
      info.maxValueLen = std::max<DWORD>(info.maxValueLen, static_cast<DWORD>(sqlite3_column_int64(vals.get(), 1)));
    }
    if (src != SQLITE_DONE)
      rc = MapError(src, false);
  }
  if (rc == ERROR_SUCCESS && key != kRootKey) {
    Statement st(*this, "SELECT mtime FROM keys WHERE id = ?1");
    if (st && st.Int(1, key).Step() == SQLITE_ROW)
      info.lastWrite = static_cast<std::uint64_t>(sqlite3_column_int64(st.get(), 0));
  }
  return Finish(rc, false);
}

LONG RegistryStore::SetSecurity(SECURITY_INFORMATION info, const SECURITY_DESCRIPTOR& sd)
{
  std::lock_guard<std::mutex> lock(m_lock);
  if (StoresReadOnly())
    return ERROR_ACCESS_DENIED;
  struct stat st {};
  if (stat(m_path.c_str(), &st) != 0)
    return ERROR_FILE_NOT_FOUND;
  if (info & DACL_SECURITY_INFORMATION) {
    if (!sd.daclPresent)
      return ERROR_INVALID_PARAMETER;
    mode_t mode = static_cast<mode_t>(sd.mode & 0777);
    // The classes store never becomes writable by others: it decides what code is loaded.
    if (m_root == Root::Classes && (mode & 022))
      return ERROR_ACCESS_DENIED;
    for (const std::string& file : StoreFiles())
      if (chmod(file.c_str(), mode) != 0 && file == m_path)
        return ERROR_ACCESS_DENIED;
  }
  if (info & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) {
    uid_t uid = (info & OWNER_SECURITY_INFORMATION) && sd.owner != SECURITY_DESCRIPTOR::kUnchanged
                    ? static_cast<uid_t>(sd.owner)
                    : static_cast<uid_t>(-1);
    gid_t gid = (info & GROUP_SECURITY_INFORMATION) && sd.group != SECURITY_DESCRIPTOR::kUnchanged
                    ? static_cast<gid_t>(sd.group)
                    : static_cast<gid_t>(-1);
    for (const std::string& file : StoreFiles())
      if (chown(file.c_str(), uid, gid) != 0 && file == m_path)
        return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

std::vector<std::string> RegistryStore::StoreFiles() const
{
  std::vector<std::string> files{m_path};
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st {};
    if (stat((m_path + suffix).c_str(), &st) == 0)
      files.push_back(m_path + suffix);
  }
  return files;
}

LONG RegistryStore::Flush()
{
  std::lock_guard<std::mutex> lock(m_lock);
  LONG rc = Open(false);
  if (rc == ERROR_FILE_NOT_FOUND)
    return ERROR_SUCCESS;  // nothing written yet
  if (rc != ERROR_SUCCESS)
    return rc;
  if (m_readOnly)
    return ERROR_SUCCESS;
  // A checkpoint syncs the log, then copies it into the store and syncs that.
  return MapError(sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr), true);
}

void RegistryStore::EmptyLog()
{
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db || m_readOnly || StoresReadOnly())
    return;
  // Never waits: a store another connection is reading keeps its log until later.
  sqlite3_busy_timeout(m_db, 0);
  sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

LONG RegistryStore::GetSecurity(SECURITY_DESCRIPTOR& sd)
{
  struct stat st {};
  if (stat(m_path.c_str(), &st) != 0)
    return ERROR_FILE_NOT_FOUND;
  sd.owner = st.st_uid;
  sd.group = st.st_gid;
  sd.daclPresent = TRUE;
  sd.mode = st.st_mode & 0777;
  return ERROR_SUCCESS;
}

// ---- locations ----

namespace {

std::atomic<bool> g_readOnly{false};

struct Locations {
  std::mutex lock;
  std::string directory;  // set by SetRegistryDirectory
  std::shared_ptr<RegistryStore> stores[3];
};

Locations& TheLocations()
{
  static auto* locations = new Locations;
  return *locations;
}

std::string HomeDirectory()
{
  const char* home = std::getenv("HOME");
  if (home && *home)
    return home;
  passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

const char* FileName(Root root)
{
  return root == Root::Classes ? "classes.db" : root == Root::Machine ? "machine.db" : "user.db";
}

std::string PathFor(Root root, const std::string& directory, bool& systemLocation)
{
  systemLocation = false;
  if (!directory.empty())
    return directory + "/" + FileName(root);
  const char* dir = std::getenv("QUARN_REGISTRY_DIR");
  if (dir && *dir)
    return std::string(dir) + "/" + FileName(root);
  const char* single = std::getenv(root == Root::Classes   ? "QUARN_CLASSES_DB"
                                   : root == Root::Machine ? "QUARN_MACHINE_DB"
                                                           : "QUARN_USER_DB");
  if (single && *single)
    return single;
  systemLocation = root != Root::User;
  switch (root) {
  case Root::Classes:
    return "/var/lib/quarn/classes.db";
  case Root::Machine:
    // A folder of its own: it is writable by the installation's group, the classes
    // store's folder is not.
    return "/var/lib/quarn/machine/machine.db";
  case Root::User: {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = xdg && *xdg ? std::string(xdg) : HomeDirectory() + "/.config";
    return base + "/quarn/user.db";
  }
  }
  return {};
}

}  // namespace

std::shared_ptr<RegistryStore> StoreFor(Root root)
{
  Locations& l = TheLocations();
  std::lock_guard<std::mutex> lock(l.lock);
  auto& store = l.stores[static_cast<int>(root)];
  if (!store) {
    bool systemLocation = false;
    std::string path = PathFor(root, l.directory, systemLocation);
    store = std::make_shared<RegistryStore>(root, std::move(path), systemLocation);
  }
  return store;
}

bool StoresReadOnly()
{
  return g_readOnly.load();
}

bool SplitPath(std::u16string_view path, std::vector<std::u16string>& parts)
{
  parts.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos)
      end = path.size();
    if (end > start) {
      if (end - start > 255)
        return false;
      parts.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return true;
}

}  // namespace quarn::platform::registry

namespace quarn::platform {

void SetRegistryDirectory(const std::string& directory)
{
  auto& l = registry::TheLocations();
  std::lock_guard<std::mutex> lock(l.lock);
  l.directory = directory;
  for (auto& store : l.stores)
    store.reset();
}

namespace {

std::shared_ptr<registry::RegistryStore> RootStore(HKEY root)
{
  if (root == HKEY_CLASSES_ROOT)
    return registry::StoreFor(registry::Root::Classes);
  if (root == HKEY_LOCAL_MACHINE)
    return registry::StoreFor(registry::Root::Machine);
  if (root == HKEY_CURRENT_USER)
    return registry::StoreFor(registry::Root::User);
  return nullptr;
}

}  // namespace

std::string RegistryStorePath(HKEY root)
{
  const auto store = RootStore(root);
  return store ? store->path() : std::string();
}

std::string RegistryStoreProblem(HKEY root, std::string* why)
{
  const auto store = RootStore(root);
  if (!store && why)
    why->clear();
  return store ? store->Problem(why) : std::string();
}

void EmptyRegistryLogs()
{
  std::shared_ptr<registry::RegistryStore> stores[3];
  {
    auto& l = registry::TheLocations();
    std::lock_guard<std::mutex> lock(l.lock);
    for (int i = 0; i < 3; ++i)
      stores[i] = l.stores[i];
  }
  for (const auto& store : stores)
    if (store)
      store->EmptyLog();
}

void SetRegistryReadOnly(bool readOnly)
{
  registry::g_readOnly.store(readOnly);
}

bool InstallationGroup(DWORD& gid)
{
  gid_t id = 0;
  if (!registry::InstallGroup(id))
    return false;
  gid = id;
  return true;
}

SECURITY_DESCRIPTOR SharedKeySecurityDescriptor()
{
  SECURITY_DESCRIPTOR sd;
  sd.daclPresent = TRUE;
  gid_t gid = 0;
  if (registry::InstallGroup(gid)) {
    sd.group = gid;
    sd.mode = 0660;
  } else {
    sd.mode = 0600;
  }
  return sd;
}

SECURITY_INFORMATION SecurityInformationOf(const SECURITY_DESCRIPTOR& descriptor)
{
  SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
  if (descriptor.owner != SECURITY_DESCRIPTOR::kUnchanged)
    info |= OWNER_SECURITY_INFORMATION;
  if (descriptor.group != SECURITY_DESCRIPTOR::kUnchanged)
    info |= GROUP_SECURITY_INFORMATION;
  return info;
}

}  // namespace quarn::platform
