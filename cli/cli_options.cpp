#include "cli/cli_options.h"

#include <getopt.h>

#include <cstring>

namespace qv {
namespace {

// getopt_long's value for an option without a short name: above every character.
constexpr int long_only_base = 256;

int value_of(const cli_option& o, std::size_t index) {
    return o.short_name ? static_cast<unsigned char>(o.short_name)
                        : long_only_base + static_cast<int>(index);
}

const cli_option* option_of(const std::vector<cli_option>& options, int value) {
    for (std::size_t i = 0; i < options.size(); ++i)
        if (value_of(options[i], i) == value)
            return &options[i];
    return nullptr;
}

// The options `element` ("--name", "--name=value") names: the one of that name, else every
// one the name is a prefix of.
std::vector<const cli_option*> long_matches(const std::vector<cli_option>& options,
                                            const std::string& name) {
    std::vector<const cli_option*> matches;
    for (const cli_option& o : options) {
        if (name == o.name)
            return {&o};
        if (std::strncmp(o.name, name.c_str(), name.size()) == 0)
            matches.push_back(&o);
    }
    return matches;
}

std::string long_name(const std::string& element) {
    const std::size_t equals = element.find('=');
    return element.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
}

// What getopt_long refused in `element`, in words.
std::string long_option_error(const std::vector<cli_option>& options, const std::string& element) {
    const std::string name = long_name(element);
    const std::vector<const cli_option*> matches = long_matches(options, name);
    if (matches.size() == 1 && element.find('=') != std::string::npos && !matches[0]->takes_value)
        return std::string("option --") + matches[0]->name + " takes no value";
    if (matches.size() > 1) {
        std::string error = "option --" + name + " is ambiguous (";
        for (std::size_t i = 0; i < matches.size(); ++i)
            error += (i ? ", --" : "--") + std::string(matches[i]->name);
        return error + ")";
    }
    return "unknown option --" + name;
}

} // namespace

bool parsed_options::has(const std::string& name) const {
    for (const auto& [n, v] : given)
        if (n == name)
            return true;
    return false;
}

std::optional<std::string> parsed_options::value(const std::string& name) const {
    std::optional<std::string> last;
    for (const auto& [n, v] : given)
        if (n == name)
            last = v;
    return last;
}

bool parse_cli_options(const std::vector<std::string>& args, const std::vector<cli_option>& options,
                       bool stop_at_operand, parsed_options& out, std::string& error) {
    out = {};
    // ':' first: a missing value answers ':' rather than '?', and getopt prints nothing.
    std::string shorts = stop_at_operand ? "+:" : ":";
    std::vector<option> longs;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const cli_option& o = options[i];
        if (o.short_name) {
            shorts += o.short_name;
            if (o.takes_value)
                shorts += ':';
        }
        longs.push_back(
            {o.name, o.takes_value ? required_argument : no_argument, nullptr, value_of(o, i)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    // getopt_long reorders the pointers (never the texts): it gets copies of its own.
    std::vector<std::string> texts;
    texts.reserve(args.size() + 1);
    texts.emplace_back("quarvelle-cli");
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    // 0 starts the scan afresh (glibc), also after an earlier parse stopped half-way.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':') {
            const std::string element =
                optind >= 1 && optind <= argc ? argv[static_cast<std::size_t>(optind) - 1] : "";
            const cli_option* o = optopt ? option_of(options, optopt) : nullptr;
            // A long option always moves past its element; a short one inside a cluster
            // ("-xc") does not, so the element is that long option's only when it names it.
            bool long_form = element.rfind("--", 0) == 0;
            if (long_form && optopt != 0) {
                const auto matches = long_matches(options, long_name(element));
                long_form = matches.size() == 1 && matches[0] == o;
            }
            if (c == ':' && o) {
                // A long option at the end of the line, or a short one without its value.
                error = long_form ? std::string("option --") + o->name
                                  : std::string("option -") + o->short_name;
                error += " needs a value";
            } else if (long_form) {
                error = long_option_error(options, element);
            } else {
                error = std::string("unknown option -") +
                        (optopt > 0 && optopt < 256 ? static_cast<char>(optopt) : '?');
            }
            return false;
        }
        const cli_option* o = option_of(options, c);
        if (!o) {
            error = "unknown option";
            return false;
        }
        out.given.emplace_back(o->name, optarg ? optarg : "");
    }
    for (int i = optind; i < argc; ++i)
        out.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
    return true;
}

} // namespace qv
