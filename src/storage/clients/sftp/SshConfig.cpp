/*
 * Reads an OpenSSH client configuration into a tree and evaluates it for one host. Parser turns
 * each file into a Node of Host, Match, Option and Include lines. It checks option values and
 * follows Include patterns through glob, so a malformed line throws a StorageError before any
 * setting is used. Evaluation walks the tree on each settingsFor call, keeping an active flag that
 * Host and Match lines set and that an Include passes into its files, and applies each active
 * option with the first value winning. collectAliases walks the same tree for the literal Host
 * names.
 */
#include "storage/clients/sftp/SshConfig.h"

#include "storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <glob.h>

#include <variant>

namespace tesmor::sftp {
namespace {

// OpenSSH's own limit: a config that includes itself fails instead of looping.
constexpr int maxIncludeDepth = 16;

// Throws with the file in native separators and the 1-based line number, so every parse failure
// names where it happened; it never returns.
[[noreturn]] void malformed(const QString &file, int line, const QString &problem)
{
    throw StorageError(QStringLiteral("%1, line %2: %3").arg(QDir::toNativeSeparators(file)).arg(line).arg(problem));
}

// Splits a line into words as OpenSSH does: white space separates, double quotes group, and the
// first word may end in "=" or be followed by one.
std::optional<QStringList> wordsOf(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    bool equalsSeen = false;
    for (const QChar c : line) {
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                word.append(c);
        } else if (c == QLatin1Char('"')) {
            // An opening quote starts a word even if nothing follows, so "" yields an empty word.
            quoted = true;
            inWord = true;
        } else if (c == QLatin1Char('=') && !equalsSeen && (words.isEmpty() || (words.size() == 1 && !inWord))) {
            equalsSeen = true; // "Keyword=value", "Keyword = value"
            if (inWord)
                words.append(std::exchange(word, QString()));
            inWord = false;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(std::exchange(word, QString()));
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    // An unclosed quote makes the whole line malformed; parseFile reports it.
    if (quoted)
        return std::nullopt;
    if (inWord)
        words.append(word);
    return words;
}

// Shell-style wildcards of ssh_config: "*" any run, "?" one character; host names ignore case.
bool wildcardMatch(QStringView pattern, QStringView text)
{
    // Greedy matching with one backtrack point: star remembers the last "*" and resume the text
    // position it was tried from. Tracing "a*c" against "abbc": "a" matches and "*" is noted with
    // resume 1. "c" then fails on each "b", each failure retrying one character later, and finally
    // matches the last "c".
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p].toLower() == text[t].toLower())) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "foo*" matches "foo".
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// A list of patterns (separate words or comma-separated, "!" negates): matches when one plain
// pattern does and no negated one does.
bool matchesPatterns(const QStringList &patterns, const QString &text)
{
    bool matched = false;
    for (const QString &word : patterns) {
        for (const QString &pattern : word.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // A negated hit rejects at once, whatever matched before, so "*,!bastion" matches
            // every host but bastion. A list of only negated patterns never matches, since matched
            // stays false.
            if (pattern.startsWith(QLatin1Char('!'))) {
                if (wildcardMatch(QStringView(pattern).mid(1), text))
                    return false;
            } else if (wildcardMatch(pattern, text)) {
                matched = true;
            }
        }
    }
    return matched;
}

std::optional<bool> yesNo(const QString &word)
{
    if (word.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
        return true;
    if (word.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// Only whole numbers from 1 to 65535 pass; "0", "22x" or "70000" yield nothing.
std::optional<qint64> portOf(const QString &word)
{
    bool ok = false;
    const qint64 port = word.toLongLong(&ok);
    return ok && port >= 1 && port <= 65535 ? std::optional(port) : std::nullopt;
}

std::optional<JumpHop> jumpHopOf(QString text)
{
    // Strips the URL prefix. The last "@" separates the user, so a user name may itself contain
    // "@".
    if (text.startsWith(QLatin1String("ssh://")))
        text = text.mid(6);
    JumpHop hop;
    if (const qsizetype at = text.lastIndexOf(QLatin1Char('@')); at >= 0) {
        hop.user = text.left(at);
        text = text.mid(at + 1);
    }
    QString portText;
    // Brackets allow an address with colons: "user@[::1]:2222" gives host "::1" and port 2222.
    // Text after "]" other than ":port" is rejected.
    if (text.startsWith(QLatin1Char('['))) { // [address]:port
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        hop.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return std::nullopt;
        portText = rest.mid(1);
    } else if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        hop.host = text.left(colon);
        portText = text.mid(colon + 1);
    } else {
        hop.host = text;
    }
    if (hop.host.isEmpty())
        return std::nullopt;
    // An empty port text, as in "host:" or "[h]", leaves port 0, the default.
    if (!portText.isEmpty()) {
        const std::optional<qint64> port = portOf(portText);
        if (!port)
            return std::nullopt;
        hop.port = *port;
    }
    return hop;
}

// The options read, as checked values; every other keyword is skipped.
enum class Keyword { hostName, user, port, identityFile, identitiesOnly, proxyJump, userKnownHostsFile, strictHostKeyChecking };

// Keywords compare without case. A word not in the table yields nothing, and parseFile then skips
// the line.
std::optional<Keyword> keywordOf(const QString &word)
{
    static const std::pair<const char *, Keyword> known[] = {
        {"hostname", Keyword::hostName},
        {"user", Keyword::user},
        {"port", Keyword::port},
        {"identityfile", Keyword::identityFile},
        {"identitiesonly", Keyword::identitiesOnly},
        {"proxyjump", Keyword::proxyJump},
        {"userknownhostsfile", Keyword::userKnownHostsFile},
        {"stricthostkeychecking", Keyword::strictHostKeyChecking},
    };
    for (const auto &[name, keyword] : known) {
        if (word.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return keyword;
    }
    return std::nullopt;
}

// One checked option line. checkedOption has already validated values.first() for its keyword, and
// Evaluation::apply relies on that when it dereferences portOf, yesNo and jumpHopOf.
struct Option {
    Keyword keyword;
    QStringList values;
};

// A Match line: its criteria in order, each with its argument (empty for all/canonical/final).
struct Criterion {
    QString name;
    QString argument;
    // Set by a leading "!" on the criterion's name.
    bool negated = false;
};

} // namespace

// One parsed file. Its lines stay in file order, because whether an option applies depends on the
// Host or Match line before it. An Include owns the parsed trees of the files it matched.
struct SshConfig::Node {
    // Host patterns, Match criteria, an option, or the files an Include brings in.
    struct Host {
        QStringList patterns;
    };
    struct Match {
        QList<Criterion> criteria;
    };
    struct Include {
        std::vector<std::unique_ptr<Node>> files;
    };
    std::vector<std::variant<Host, Match, Option, Include>> lines;
};

namespace {

// home stands for "~" and is the base of relative Include paths.
struct Parser {
    QString home;

    std::unique_ptr<SshConfig::Node> parseFile(const QString &file, int depth)
    {
        auto node = std::make_unique<SshConfig::Node>();
        QFile input(file);
        // A missing file, whether the main config or an included one, adds nothing instead of
        // failing; an existing but unreadable file throws.
        if (!input.exists())
            return node;
        if (!input.open(QIODevice::ReadOnly))
            throw StorageError(QStringLiteral("Cannot read %1: %2").arg(file, input.errorString()));
        // trimmed below also drops the "\r" of CRLF files along with indentation.
        const QStringList lines = QString::fromUtf8(input.readAll()).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const int number = int(i + 1);
            const QString text = lines[i].trimmed();
            if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
                continue;
            const std::optional<QStringList> words = wordsOf(text);
            if (!words)
                malformed(file, number, QStringLiteral("a quotation mark is not closed"));
            // A line holding only "=" yields no words.
            if (words->isEmpty())
                continue;
            const QString keyword = words->first();
            const QStringList arguments = words->mid(1);
            // Every keyword other than Match needs at least one argument; criteriaOf makes the
            // same check for Match.
            const auto need = [&](const char *what) {
                if (arguments.isEmpty())
                    malformed(file, number, QStringLiteral("%1 needs %2").arg(keyword, QLatin1String(what)));
            };
            if (keyword.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0) {
                need("a host pattern");
                node->lines.emplace_back(SshConfig::Node::Host{arguments});
            } else if (keyword.compare(QLatin1String("match"), Qt::CaseInsensitive) == 0) {
                node->lines.emplace_back(SshConfig::Node::Match{criteriaOf(arguments, file, number)});
            } else if (keyword.compare(QLatin1String("include"), Qt::CaseInsensitive) == 0) {
                need("a file");
                // depth is 0 for the main file and grows by one per nested Include, so a file that
                // includes itself stops with this error after 16 levels.
                if (depth >= maxIncludeDepth)
                    malformed(file, number, QStringLiteral("Include nested too deeply"));
                SshConfig::Node::Include include;
                for (const QString &pattern : arguments) {
                    // Each pattern's matches are parsed in glob's order and stored where the
                    // Include line stands, so their options take effect at that point of the file.
                    for (const QString &included : matchingFiles(pattern))
                        include.files.push_back(parseFile(included, depth + 1));
                }
                node->lines.emplace_back(std::move(include));
            } else if (const std::optional<Keyword> known = keywordOf(keyword)) {
                need("a value");
                node->lines.emplace_back(checkedOption(*known, keyword, arguments, file, number));
            }
        }
        return node;
    }

    QList<Criterion> criteriaOf(const QStringList &arguments, const QString &file, int number)
    {
        if (arguments.isEmpty())
            malformed(file, number, QStringLiteral("Match needs a criterion"));
        QList<Criterion> criteria;
        // i also advances inside the loop for criteria that take an argument: "Match host web*
        // !user root" gives host with "web*", then a negated user with "root".
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            Criterion criterion;
            criterion.name = arguments[i].toLower();
            if (criterion.name.startsWith(QLatin1Char('!'))) {
                criterion.negated = true;
                criterion.name = criterion.name.mid(1);
            }
            static const QStringList bare = {QStringLiteral("all"), QStringLiteral("canonical"), QStringLiteral("final")};
            static const QStringList withArgument = {QStringLiteral("host"), QStringLiteral("originalhost"),
                                                     QStringLiteral("user"), QStringLiteral("localuser"),
                                                     QStringLiteral("exec"), QStringLiteral("localnetwork"),
                                                     QStringLiteral("tagged")};
            // Names were lowercased above, so these case-sensitive lookups accept "Host" or "USER"
            // as written.
            if (withArgument.contains(criterion.name)) {
                if (++i >= arguments.size())
                    malformed(file, number, QStringLiteral("Match %1 needs an argument").arg(criterion.name));
                criterion.argument = arguments[i];
            } else if (!bare.contains(criterion.name)) {
                malformed(file, number, QStringLiteral("unknown Match criterion \"%1\"").arg(arguments[i]));
            }
            criteria.append(criterion);
        }
        return criteria;
    }

    // Include patterns: relative ones are in ~/.ssh; wildcards as the shell expands them.
    QStringList matchingFiles(const QString &pattern) const
    {
        QString path = sftp::expandHome(pattern, home);
        if (QDir::isRelativePath(path))
            path = home + QStringLiteral("/.ssh/") + path;
        QStringList files;
        glob_t found{};
        // With flags 0 glob returns sorted paths. A pattern matching nothing gives a nonzero
        // result and adds no files rather than an error.
        if (::glob(QFile::encodeName(path).constData(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i)
                files.append(QFile::decodeName(found.gl_pathv[i]));
        }
        ::globfree(&found);
        return files;
    }

    // Only the first argument is checked. All arguments are kept, so UserKnownHostsFile can use
    // every one.
    static Option checkedOption(Keyword keyword, const QString &name, const QStringList &arguments,
                                const QString &file, int number)
    {
        const QString &first = arguments.first();
        switch (keyword) {
        case Keyword::port:
            if (!portOf(first))
                malformed(file, number, QStringLiteral("\"%1\" is not a port").arg(first));
            break;
        case Keyword::identitiesOnly:
            if (!yesNo(first))
                malformed(file, number, QStringLiteral("%1 takes yes or no, not \"%2\"").arg(name, first));
            break;
        case Keyword::strictHostKeyChecking: {
            static const QStringList values = {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("ask"),
                                               QStringLiteral("accept-new"), QStringLiteral("off")};
            // Compared lowercased, so "Yes" and "ACCEPT-NEW" pass.
            if (!values.contains(first.toLower()))
                malformed(file, number, QStringLiteral("%1 takes yes, no, ask or accept-new, not \"%2\"").arg(name, first));
            break;
        }
        case Keyword::proxyJump:
            // "none" passes as is. Otherwise each comma-separated hop must parse: "a,b:22" checks
            // "a" and "b:22".
            if (first.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                for (const QString &hop : first.split(QLatin1Char(','))) {
                    if (!jumpHopOf(hop))
                        malformed(file, number, QStringLiteral("\"%1\" is not a jump host ([user@]host[:port])").arg(hop));
                }
            }
            break;
        // These take any text.
        case Keyword::hostName:
        case Keyword::user:
        case Keyword::identityFile:
        case Keyword::userKnownHostsFile:
            break;
        }
        return {keyword, arguments};
    }
};

// The state of one settingsFor call. The *Set flags record which options were already applied, so
// each keeps its first value even when a later active block sets it again.
struct Evaluation {
    QString originalHost;
    QString localUser;
    QString home;
    QString remoteUser;
    HostSettings settings;
    bool hostNameSet = false, userSet = false, portSet = false, onlySet = false, jumpSet = false, knownSet = false;

    // Once HostName is applied it replaces the host for "Match host" and %h; Host lines still
    // compare originalHost.
    QString currentHost() const { return settings.hostName.isEmpty() ? originalHost : settings.hostName; }

    bool matches(const SshConfig::Node::Match &match) const
    {
        // Every criterion must hold. A criterion fails the Match when its result equals negated:
        // "!host x" with current host x gives true == true and rejects. "user" compares the User
        // applied so far, else the caller's remoteUser.
        for (const Criterion &criterion : match.criteria) {
            bool result = false;
            if (criterion.name == QLatin1String("all") || criterion.name == QLatin1String("canonical")
                || criterion.name == QLatin1String("final"))
                result = true;
            else if (criterion.name == QLatin1String("host"))
                result = matchesPatterns({criterion.argument}, currentHost());
            else if (criterion.name == QLatin1String("originalhost"))
                result = matchesPatterns({criterion.argument}, originalHost);
            else if (criterion.name == QLatin1String("user"))
                result = matchesPatterns({criterion.argument}, settings.user.isEmpty() ? remoteUser : settings.user);
            else if (criterion.name == QLatin1String("localuser"))
                result = matchesPatterns({criterion.argument}, localUser);
            // exec (Tesmor runs no commands from the config), localnetwork and tagged never match.
            if (result == criterion.negated)
                return false;
        }
        return true;
    }

    // The % tokens of paths, and "~".
    QString expandPath(const QString &path) const
    {
        // Tokens use the settings applied so far: an IdentityFile with %r read before any User
        // line expands to the caller's remoteUser.
        QString expanded;
        for (qsizetype i = 0; i < path.size(); ++i) {
            // A "%" that ends the path is kept literally.
            if (path[i] != QLatin1Char('%') || i + 1 >= path.size()) {
                expanded.append(path[i]);
                continue;
            }
            switch (path[++i].unicode()) {
            case 'd': expanded.append(home); break;
            case 'h': expanded.append(currentHost()); break;
            case 'n': expanded.append(originalHost); break;
            case 'r': expanded.append(settings.user.isEmpty() ? remoteUser : settings.user); break;
            case 'u': expanded.append(localUser); break;
            // A port not yet applied gives 22.
            case 'p': expanded.append(QString::number(settings.port == 0 ? 22 : settings.port)); break;
            case '%': expanded.append(QLatin1Char('%')); break;
            // Unknown tokens stay as written: "%z" remains "%z".
            default: expanded.append(QLatin1Char('%')).append(path[i]);
            }
        }
        return sftp::expandHome(expanded, home);
    }

    void apply(const Option &option)
    {
        const QString &first = option.values.first();
        switch (option.keyword) {
        case Keyword::hostName:
            // std::exchange returns the old flag and sets it, so only the first HostName applies.
            // Only "%h" is substituted here, with the original host.
            if (!std::exchange(hostNameSet, true))
                settings.hostName = QString(first).replace(QLatin1String("%h"), originalHost);
            break;
        case Keyword::user:
            if (!std::exchange(userSet, true))
                settings.user = first;
            break;
        case Keyword::port:
            if (!std::exchange(portSet, true))
                settings.port = *portOf(first);
            break;
        case Keyword::identityFile:
            // IdentityFile adds up across every active block instead of keeping the first; "none"
            // adds nothing.
            if (first.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
                settings.identityFiles.append(expandPath(first));
            break;
        case Keyword::identitiesOnly:
            if (!std::exchange(onlySet, true))
                settings.identitiesOnly = *yesNo(first);
            break;
        case Keyword::proxyJump:
            // The flag is taken even for "none", so a first applicable "ProxyJump none" blocks
            // every later ProxyJump and the connection stays direct. Each hop already parsed
            // during checking.
            if (!std::exchange(jumpSet, true) && first.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
                for (const QString &hop : first.split(QLatin1Char(',')))
                    settings.proxyJump.append(*jumpHopOf(hop));
            }
            break;
        case Keyword::userKnownHostsFile:
            if (!std::exchange(knownSet, true)) {
                // All values of the first active UserKnownHostsFile line are used.
                for (const QString &file : option.values)
                    settings.userKnownHostsFiles.append(expandPath(file));
            }
            break;
        case Keyword::strictHostKeyChecking:
            // An optional that holds a value means the setting is decided, so the first line wins.
            // Only "yes" gives true; every other accepted value gives false.
            if (!settings.strictHostKeyChecking)
                settings.strictHostKeyChecking = first.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
            break;
        }
    }

    void run(const SshConfig::Node &node, bool outerActive)
    {
        // active starts as the enclosing state. That is true at the root, so options before any
        // Host line apply to every host.
        bool active = outerActive;
        for (const auto &line : node.lines) {
            // A Host or Match line switches active for the lines after it, but never beyond the
            // state of the Include that brought this file in.
            if (const auto *host = std::get_if<SshConfig::Node::Host>(&line))
                active = outerActive && matchesPatterns(host->patterns, originalHost);
            else if (const auto *match = std::get_if<SshConfig::Node::Match>(&line))
                active = outerActive && matches(*match);
            else if (const auto *include = std::get_if<SshConfig::Node::Include>(&line)) {
                // Included files run with the current block's state. Their Host lines change
                // nothing in the including file, whose active is the same after the Include.
                for (const auto &file : include->files)
                    run(*file, active);
            } else if (active) {
                apply(std::get<Option>(line));
            }
        }
    }
};

// Only literal names are collected: patterns with "*", "?", "!" or "," are left out, and a
// repeated name keeps its first position.
void collectAliases(const SshConfig::Node &node, QStringList &aliases)
{
    for (const auto &line : node.lines) {
        if (const auto *host = std::get_if<SshConfig::Node::Host>(&line)) {
            for (const QString &pattern : host->patterns) {
                if (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?'))
                    && !pattern.contains(QLatin1Char('!')) && !pattern.contains(QLatin1Char(','))
                    && !aliases.contains(pattern))
                    aliases.append(pattern);
            }
        } else if (const auto *include = std::get_if<SshConfig::Node::Include>(&line)) {
            for (const auto &file : include->files)
                collectAliases(*file, aliases);
        }
    }
}

} // namespace

QString expandHome(const QString &path, const QString &home)
{
    // Only "~" alone or a leading "~/" expands; "~user/x" and a "~" elsewhere come back unchanged.
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

// Starts from an empty tree, so settingsFor on a default-constructed config returns default
// HostSettings.
SshConfig::SshConfig() : m_root(std::make_unique<Node>()) {}
SshConfig::~SshConfig() = default;
SshConfig::SshConfig(SshConfig &&) noexcept = default;
SshConfig &SshConfig::operator=(SshConfig &&) noexcept = default;

SshConfig SshConfig::load(const QString &file, const QString &home)
{
    SshConfig config;
    config.m_home = home;
    // parseFile throws on a malformed line before config is returned, so the caller never gets a
    // partial configuration.
    config.m_root = Parser{home}.parseFile(file, 0);
    return config;
}

HostSettings SshConfig::settingsFor(const QString &host, const QString &remoteUser, const QString &localUser) const
{
    // A fresh Evaluation on each call, so one host's result never depends on hosts asked before.
    Evaluation evaluation{host, localUser, m_home, remoteUser, {}};
    evaluation.run(*m_root, true);
    return evaluation.settings;
}

QStringList SshConfig::aliases() const
{
    QStringList aliases;
    collectAliases(*m_root, aliases);
    return aliases;
}

} // namespace tesmor::sftp
