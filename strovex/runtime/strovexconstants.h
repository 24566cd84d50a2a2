#pragma once
// Names that the framework's server, its clients and its database must agree on.
// Each including source file holds its own copy; compare them by value only.

#include <QString>

namespace Strovex {

// Master settings: key of the framework database path. When the key is absent the
// database is defaultDbPath inside the service's own data directory
// (SqlDatabase::defaultPath()), never in a directory that other users can write.
static const QString defaultDbKey = QStringLiteral("defaultDb");
static const QString defaultDbPath = QStringLiteral("strovex.db");

// Login context entry: the token a client was given after its last right login of the
// account it logs in to (Session::takeLoginToken); its checks go first at the login gate.
static const char* const loginTokenContextKey = "loginToken";

static const QString usersTable = QStringLiteral("users");
static const QString authTable = QStringLiteral("auth");
static const QString apiKeysTable = QStringLiteral("api_keys");
// An API key's additionalFields entry: when (seconds since the epoch, UTC) the master
// replaced its text because an account it had been given to lost a right its owner holds.
static const QString apiKeyReplacedOnField = QStringLiteral("replacedOn");

// Stored rights are right names joined by rightsSeparator; right names are levels
// joined by rightLevelSeparator ("a.b.c" lies under "a.b", which lies under "a").
static const QString rightsSeparator = QStringLiteral(" ");
static const QString rightLevelSeparator = QStringLiteral(".");

static const QString aclManagerIdentity = QStringLiteral("ACLManager");
static const QString aclTargetField = QStringLiteral("target");
static const QString aclSubjectField = QStringLiteral("subject");
static const QString aclRightsField = QStringLiteral("rights");
static const QString aclHsetIdField = QStringLiteral("hsetid");
// Targets one ACLManager::testRightForObjects call may carry: a longer list would hold a
// master thread for everyone else; clients send longer lists in parts.
constexpr int maxRightTestsPerCall = 2048;

// Three distinct wildcards that happen to share one value.
static const QString anyTargetId = QStringLiteral("*"); // "<type>.*": every object of a type
static const QString anyTarget = QStringLiteral("*");   // every target
static const QString rootRight = QStringLiteral("*");   // root of the right tree

// Target type letters; a user is "u.<id>" as target and as subject, a group "g.<id>",
// an API key "k.<id>" (a key is never a subject).
static const QString userTargetType = QStringLiteral("u");
static const QString groupTargetType = QStringLiteral("g");
static const QString apiKeyTargetType = QStringLiteral("k");

inline QString userTarget(long long id) { return userTargetType + rightLevelSeparator + QString::number(id); }
inline QString groupTarget(long long id) { return groupTargetType + rightLevelSeparator + QString::number(id); }
inline QString apiKeyTarget(long long id) { return apiKeyTargetType + rightLevelSeparator + QString::number(id); }
// The members of a hierarchical set, as a subject: "h.<id>".
inline QString hsetSubject(long long id) { return QStringLiteral("h") + rightLevelSeparator + QString::number(id); }

static const QString rightUserEnumerateGroups = QStringLiteral("strovex.usermanager.user.enumerateGroups");
static const QString rightUserEnumerateAll = QStringLiteral("strovex.usermanager.user.enumerateAll");
static const QString rightUserAdd = QStringLiteral("strovex.usermanager.user.add");
static const QString rightUserEdit = QStringLiteral("strovex.usermanager.user.edit");
static const QString rightUserDelete = QStringLiteral("strovex.usermanager.user.delete");
static const QString rightGroupAdd = QStringLiteral("strovex.usermanager.group.add");
static const QString rightGroupEdit = QStringLiteral("strovex.usermanager.group.edit");
static const QString rightGroupDelete = QStringLiteral("strovex.usermanager.group.delete");
static const QString rightGroupUsersAdd = QStringLiteral("strovex.usermanager.group.users.add");
static const QString rightGroupUsersRemove = QStringLiteral("strovex.usermanager.group.users.remove");
static const QString rightApiKeyRead = QStringLiteral("strovex.usermanager.apikey.read");
static const QString rightApiKeyAdd = QStringLiteral("strovex.usermanager.apikey.add");
static const QString rightApiKeyEdit = QStringLiteral("strovex.usermanager.apikey.edit");
static const QString rightApiKeyDelete = QStringLiteral("strovex.usermanager.apikey.delete");
static const QString rightUserSession = QStringLiteral("strovex.user.session");
static const QString rightUserDisconnect = QStringLiteral("strovex.user.disconnect");
static const QString rightUserPassword = QStringLiteral("strovex.user.password");
static const QString rightUser = QStringLiteral("strovex.user");
// Whoever holds it on a target holds every right on it and may change its ACLs.
static const QString rightManageTarget = QStringLiteral("strovex.manageTarget");

static const QString hsetManagerIdentity = QStringLiteral("HSetManager");
static const QString hsetIdField = QStringLiteral("id");
static const QString hsetNameField = QStringLiteral("name");
static const QString hsetDescriptionField = QStringLiteral("description");
static const QString hsetRankField = QStringLiteral("rank");

// Keys of the application configuration hash.
static const QString appConfigNameKey = QStringLiteral("appConfigName");
static const QString appConfigOrganizationKey = QStringLiteral("appConfigOrganization");
static const QString appConfigFilenameKey = QStringLiteral("appConfigFilename");

} // namespace Strovex
