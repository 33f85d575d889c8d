/*
 * Turns the program's arguments into one Launch: either the full screen is to start, or the work
 * is over and the exit code is set. Run declares every option with CLI11, which writes the values
 * into one options struct per command, then tests the combinations the parser was not told about
 * and calls the command's runner. The help texts are assembled from those same parser objects and
 * from OutputKinds, so the option and kind lists follow the declarations. Clean, Count and
 * Complain shape the messages; Complain writes its text as given, so cleaning is up to the caller.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "authoring/source.h"
#include "cli/commands.h"
#include "common/version.h"
#include "host/host.h"
#include "text/codec.h"

namespace cli {

namespace {

// Written to standard error together with exit code 2 when the arguments cannot be used, while the
// longer Help goes to standard output. The text is fixed, so a changed option has to be changed
// here by hand too.
const char* const kUsage =
    "usage: torvek [-? | -D | -d | DIR | PATCH]\n"
    "       torvek list [--json | --csv] [-r] PATH...\n"
    "       torvek check [--json] [-r] PATH...\n"
    "       torvek convert --to KIND [-o DIR] [-r] [-j N] [--names host|dos] [--force]\n"
    "                      [--dry-run] [-q] [--report [--json]] [--velocity N] [--root NOTE]\n"
    "                      PATH...\n"
    "       torvek bank CONFIG|DIR -o OUT --to sf2|sfz|xi|iti [--force] [-q]\n"
    "       torvek bank SOURCE -o DIR --to pat [--layout timidity|ultrasnd|dmxgus] [-j N]\n"
    "                   [--velocity N] [--force] [-q] [--report [--json]]\n"
    "       torvek fix [-o DIR | --in-place] [--dry-run] [--force] [-q] PATCH...\n";

// The test for an empty string puts the bar between names only: sf2 and sfz become "sf2|sfz". Both
// the usage line in Help and the description of --to use it.
std::string KindList() {
  std::string s;
  for (const OutputKind& k : OutputKinds()) {
    if (!s.empty()) s += "|";
    s += k.name;
  }
  return s;
}

// One line per kind: its name and what it makes.
std::string KindTable() {
  std::string t;
  for (const OutputKind& k : OutputKinds()) {
    std::string name(k.name);
    // Pads to eight columns so that the summaries line up: "sf2" gets five blanks. It would also
    // cut a longer name, so kind names have to stay below eight characters to keep a gap.
    name.resize(8, ' ');
    t += "  " + name + std::string(k.summary) + "\n";
  }
  return t;
}

// A command's own options, named as it is typed.
std::string CommandPart(CLI::App& sub) {
  std::string part = sub.help();
  // The library's usage line is found by its text, so that "Usage: list" becomes "Usage: torvek
  // list". If the library words it otherwise, the help is left as it came.
  const std::string usage = "Usage: " + sub.get_name();
  if (part.find(usage) != std::string::npos)
    part.replace(part.find(usage), usage.size(), "Usage: torvek " + sub.get_name());
  return part;
}

// `torvek COMMAND --help`: that command's part, and for convert its kinds.
std::string CommandHelp(CLI::App& sub) {
  std::string h = CommandPart(sub);
  if (sub.get_name() == "convert") {
    h += "\nOutput kinds of --to:\n" + KindTable();
  }
  return h + "\nThe whole help: torvek --help; every detail: man torvek\n";
}

// Takes the subcommands from Run, already fully declared, because their parts are generated from
// the options they hold. Run calls it both for the top-level flag and for a help request that no
// subcommand accounts for.
std::string Help(CLI::App& list, CLI::App& check, CLI::App& convert, CLI::App& bank, CLI::App& fix,
                 CLI::App& plot) {
  std::ostringstream h;
  // TORVEK_VERSION has to be a macro for a string literal, since the compiler joins it with the
  // literals around it.
  h << "TORVEK " TORVEK_VERSION
       ": instrument patch files (GF1PATCH110) listed, checked and converted.\n\n"
    << "usage: torvek [-? | -D | -d | DIR | PATCH]\n"
    << "       torvek list [--json | --csv] [-r] PATH...\n"
    << "       torvek check [--json] [-r] PATH...\n"
    << "       torvek convert --to " << KindList() << " [-o DIR] [-r] [-j N] [--names host|dos]\n"
    << "                      [--force] [--dry-run] [-q] [--report [--json]]\n"
    << "                      [--velocity N] [--root NOTE] PATH...\n"
    << "       torvek bank CONFIG|DIR -o OUT --to sf2|sfz|xi|iti [--force] [-q]\n"
    << "       torvek bank SOURCE -o DIR --to pat [--layout timidity|ultrasnd|dmxgus] [-j N]\n"
       "                   [--velocity N] [--force] [-q] [--report [--json]]\n"
    << "       torvek fix [-o DIR | --in-place] [--dry-run] [--force] [-q] PATCH...\n"
    << "       torvek plot PATCH... -o FILE.svg|FILE.png [--force]\n\n"
    << "Without a command TORVEK starts its full screen: in DIR when one is given, -? shows\n"
    << "its help screen, -D (or -d) chooses the save directories first. On a patch's\n"
    << "screen K plays the whole patch on the keyboard as an instrument: Z S X D C V G B H N\n"
    << "J M from MIDI 48, Q 2 W 3 E R 5 T 6 Y 7 U from 60, < and > an octave, SPACE lets\n"
    << "the note go, ESC leaves.\n\n"
    << "PATH is a patch file or a directory (its .pat files; with -r its whole tree), - for\n"
    << "standard input; with --to pat a SoundFont (.sf2, .sf3), SFZ or WAV file, or a\n"
    << "directory of them. -o - writes a one-file output to standard output.\n"
    << "Exit status: 0 every input done, 1 one or more failed (each named on standard\n"
    << "error), 2 a usage error.\n\n"
    << "Output kinds of convert --to:\n"
    << KindTable();
  for (CLI::App* sub : {&list, &check, &convert, &bank, &fix, &plot})
    h << "\n" << CommandPart(*sub);
  // Added by hand, because only the subcommands' generated help is used here, not that of the
  // top-level parser.
  h << "\n  -h, --help    this text\n      --version  the version\n";
  return h.str();
}

// Has to name every subcommand that Run adds. A name absent here is taken for a path before the
// parser sees it, and ends as an unknown command.
bool IsCommand(const std::string& a) {
  return a == "list" || a == "check" || a == "convert" || a == "bank" || a == "fix" || a == "plot";
}

}  // namespace

// Replaces control characters by '?' and copies the rest, so a tab or line break inside a file
// name cannot split a message. The locale and the terminals are looked at on the first call only,
// and the answer holds for the rest of the run.
std::string Clean(std::string_view s) {
  // UTF-8 as such, so that no encoded C1 control (U+0080 to U+009F) passes either; on a
  // terminal whose locale is not UTF-8 only ASCII, where those bytes would be controls too.
  static const bool asciiOnly =
      !host::LocaleIsUtf8() && (host::IsTerminal(1) || host::IsTerminal(2));
  std::string out;
  out.reserve(s.size());
  // The loop has no step of its own: each branch moves i on, by one byte for ASCII and by a whole
  // sequence otherwise.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b));
      ++i;
      continue;
    }
    // DecodeUtf8 moves next past what it has read. The loop counts on at least one byte of
    // progress, or it would not end.
    size_t next = i;
    const long cp = codec::DecodeUtf8(s, next);
    // The bytes C3 A9 decode to 0xE9, which is above the limit, and are copied together. C2 85
    // decodes to 0x85 and becomes a single '?', as does any negative result.
    const bool ok = cp >= 0xA0;
    if (ok && !asciiOnly) {
      out.append(s.substr(i, next - i));
    } else {
      out.push_back('?');
    }
    i = next;
  }
  return out;
}

// The caller gives both forms, so no plural rule is needed: 1 gives "1 patch", 0 and 2 give "0
// patches" and "2 patches".
std::string Count(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Uses standard error, which leaves standard output to a command's own result, such as a JSON
// document or a SoundFont.
void Complain(const std::string& message) {
  host::WriteOut(2, "torvek: " + message + "\n");
}

// Goes through the arguments in steps that return early: full-screen switches, a lone path,
// parsing, help, version, and at last one command. A Launch starts with exit code 0, so help and
// version count as success without setting it, and each usage error has to set 2 itself.
Launch Run(const std::vector<std::string>& args) {
  Launch launch;
  if (args.empty()) {
    launch.fullScreen = true;
    return launch;
  }
  const std::string& first = args[0];
  // Settled by the first argument alone and ahead of the parser, which knows none of these
  // switches and would report them as errors.
  if (first == "-?" || first == "-D" || first == "-d") {
    launch.fullScreen = true;
    return launch;
  }

  CLI::App app{"torvek", "torvek"};
  // Without arguments this removes the library's own help flag, so that -h can be declared below
  // as a plain bool and answered with the text from Help.
  app.set_help_flag();
  // At most one command, but none is allowed too: otherwise --version alone would be an error.
  app.require_subcommand(0, 1);
  // The parser keeps references to these variables and to the option structs below, and fills them
  // in app.parse. They have to outlive that call, and a value set beforehand stands as the
  // default.
  bool help = false, version = false;
  app.add_flag("-h,--help", help, "this text");
  app.add_flag("--version", version, "the version");

  ListOptions lo;
  // Subcommands carry a help flag of their own; it shows the whole help.
  CLI::App* list = app.add_subcommand(
      "list", "One line per waveform: its fields, raw and decoded (A4 = 440 Hz)");
  list->set_help_flag("-h,--help", "this text");
  list->add_flag("--json", lo.json, "one JSON document: every header field, raw and decoded");
  list->add_flag("--csv", lo.csv, "one row per waveform, with a header row");
  list->add_flag("-r,--recursive", lo.recursive, "the whole tree of each directory");
  list->add_option("PATH", lo.paths, "patch files and directories")->required();
  // Giving both is a parse error, reported by the handler around app.parse.
  list->get_option("--json")->excludes(list->get_option("--csv"));

  CheckOptions co;
  CLI::App* check = app.add_subcommand(
      "check", "What is wrong or suspicious in each patch, by severity and waveform");
  check->set_help_flag("-h,--help", "this text");
  check->add_flag("--json", co.json, "one JSON document");
  check->add_flag("-r,--recursive", co.recursive, "the whole tree of each directory");
  check->add_option("PATH", co.paths, "patch files and directories")->required();

  ConvertOptions vo;
  // Held as text for the parser and turned into a NameStyle only once parsing has succeeded.
  std::string names = "host";
  CLI::App* convert = app.add_subcommand(
      "convert", "Every waveform through the full screen's writers (the keys R, S and W)");
  convert->set_help_flag("-h,--help", "this text");
  std::vector<std::string> kindNames;
  // The accepted values of --to come from the same table as the help, so a new kind needs no
  // change here.
  for (const OutputKind& k : OutputKinds()) kindNames.emplace_back(k.name);
  convert->add_option("--to", vo.to, "the output kind: " + KindList())
      ->required()
      ->check(CLI::IsMember(kindNames));
  convert->add_option("-o,--output", vo.outDir,
                      "the output directory (default: the current directory); with -r the tree "
                      "is mirrored under it; - for standard output (one patch, one file)");
  convert->add_flag("-r,--recursive", vo.recursive, "the whole tree of each directory");
  // Zero is refused; the default of one per core is had by leaving -j out.
  convert
      ->add_option("-j,--jobs", vo.jobs,
                   "patches converted at once (default: one per core); outputs and messages "
                   "are the same whatever N")
      ->check(CLI::Range(1u, 1024u));
  convert
      ->add_option("--names", names,
                   "host: <file stem>-<waveform, two digits>.<raw|smp|wav> (the default); "
                   "dos: the full screen's names (PIANOB.WAV)")
      ->check(CLI::IsMember({"host", "dos"}));
  convert->add_flag("--force", vo.force,
                    "replace existing outputs (else they are reported and "
                    "skipped)");
  convert->add_flag("--dry-run", vo.dryRun, "print what would be written, write nothing");
  convert->add_flag("-q,--quiet", vo.quiet, "only errors: no progress, no summary");
  convert->add_flag("--report", vo.report,
                    "per waveform, every wave-header field carried into the kind or named as lost "
                    "(sample, sfz, sf2, xi and iti)");
  convert->add_flag("--json", vo.json, "with --report: the report as one JSON document");
  // Starts at 1 because a MIDI note-on with velocity 0 ends a note, so no layer sounds at it.
  convert
      ->add_option("--velocity", vo.velocity,
                   "--to pat: the velocity whose layer each patch keeps (default 100); the other "
                   "layers are reported")
      ->check(CLI::Range(1, 127));
  // Kept as text, since a key may be a number or a note name; ParseKey reads it after parsing.
  // Empty means that --root was not given.
  std::string root;
  convert->add_option("--root", root,
                      "--to pat: the root key of a WAV file that names none (default 60; a "
                      "number or a note name, C4 = 60)");
  convert->add_option("PATH", vo.paths, "patch files and directories")->required();

  BankOptions bo;
  CLI::App* bank = app.add_subcommand(
      "bank",
      "A whole General MIDI bank from a timidity-style config: one SoundFont, or SFZ, XI or ITI "
      "files; "
      "or a patch set (DIR/timidity.cfg and its patches) from a SoundFont or a folder of SFZ "
      "files named by program");
  bank->set_help_flag("-h,--help", "this text");
  bank->add_option("CONFIG", bo.config,
                   "the config (e.g. /etc/timidity/freepats.cfg, or a GUS set's ULTRASND.INI, or a "
                   "DMXGUS) or a folder of patches; with "
                   "--to pat the SoundFont or the folder of SFZ files (000_Piano.sfz: program 0 "
                   "of bank 0)")
      ->required();
  bank->add_option("-o,--output", bo.out,
                   "the SoundFont file (- for standard output), the SFZ, XI or ITI directory, or "
                   "the patch set's directory")
      ->required();
  bank->add_option("--to", bo.to,
                   "sf2, sfz, xi or iti; pat: DIR/timidity.cfg with one patch per melodic preset "
                   "(Tone_BBB/PPP_Name.pat, bank N) and per key of each drum kit "
                   "(Drum_NNN/KKK_Name.pat, drumset N)")
      ->required()
      ->check(CLI::IsMember({"sf2", "sfz", "xi", "iti", "pat"}));
  bank->add_option("-j,--jobs", bo.jobs,
                   "--to pat: patches made at once (default: one per core); the set is the "
                   "same whatever N")
      ->check(CLI::Range(1u, 1024u));
  bank->add_option("--velocity", bo.velocity,
                   "--to pat: the velocity whose layer each patch keeps (default 100)")
      ->check(CLI::Range(1, 127));
  bank->add_option("--gus-memory", bo.gusMemory,
                   "a DMXGUS CONFIG: the card memory in KB whose column picks the patches "
                   "(256, 512, 768 or 1024, the default)")
      ->check(CLI::IsMember({256, 512, 768, 1024}));
  bank->add_option("--layout", bo.layout,
                   "--to pat: timidity (DIR/timidity.cfg, the default), ultrasnd "
                   "(DIR/ULTRASND.INI and DIR/MIDI/NAME.PAT) or dmxgus (DIR/DMXGUS beside "
                   "DIR/timidity.cfg and the patches)")
      ->check(CLI::IsMember({"timidity", "ultrasnd", "dmxgus"}));
  bank->add_flag("--force", bo.force, "replace existing outputs");
  bank->add_flag("-q,--quiet", bo.quiet, "only errors: no summary");
  bank->add_flag("--report", bo.report,
                 "--to pat: per patch and waveform, every region term carried into it or named "
                 "as lost");
  bank->add_flag("--json", bo.json, "with --report: the report as one JSON document");

  FixOptions fo;
  CLI::App* fix = app.add_subcommand(
      "fix", "Each patch with what check finds set right where that is sure, change by change");
  fix->set_help_flag("-h,--help", "this text");
  fix->add_option("-o,--output", fo.outDir,
                  "the directory the mended patches are written to, under their own names");
  fix->add_flag("--in-place", fo.inPlace,
                "replace each mended patch by its mended copy (a new file renamed over it)");
  fix->add_flag("--dry-run", fo.dryRun, "say what would be mended, write nothing");
  fix->add_flag("--force", fo.force, "with -o: replace existing files there");
  fix->add_flag("-q,--quiet", fo.quiet, "only the changes and errors: no summary");
  fix->add_option("PATCH", fo.paths, "patch files and directories (their .pat files)")->required();
  // Only the pair is refused here. Giving neither is tested after parsing, because --dry-run makes
  // that valid.
  fix->get_option("--in-place")->excludes(fix->get_option("-o"));

  PlotOptions po;
  CLI::App* plot = app.add_subcommand(
      "plot", "Every waveform of the patches drawn: shape and loop, envelope, keys and fields");
  plot->set_help_flag("-h,--help", "this text");
  plot->add_option("PATCH", po.paths, "patch files")->required();
  plot->add_option("-o,--output", po.out, "the drawing: FILE.svg or FILE.png")->required();
  plot->add_flag("--force", po.force, "replace an existing file");

  // The full screen's one argument may be a directory to start in.
  if (!IsCommand(first) && first.rfind("-", 0) != 0) {
    // A patch file opens on its detail screen.
    if (args.size() == 1 && (host::Inspect(first).kind == host::Kind::Dir ||
                             host::Inspect(first).kind == host::Kind::File)) {
      // What the file holds is not looked at here, nor its extension. Command names win over
      // paths, so a directory called "list" has to be given as "./list".
      launch.fullScreen = true;
      return launch;
    }
    // With further arguments the first is taken for a mistyped command: "lst a.pat" gives "unknown
    // command lst", while "lst" alone is said to be neither a path nor a command.
    Complain(args.size() == 1 ? Clean(first) + ": not a directory, a patch or a command"
                              : "unknown command " + Clean(first));
    host::WriteOut(2, kUsage);
    launch.exitCode = 2;
    return launch;
  }

  // CLI11 takes the arguments of a vector from its back, so list a.pat has to be handed over as
  // a.pat, list.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // A request for a subcommand's help arrives as an exception too, one whose exit code is 0. The
    // handler has to tell it from real errors before it complains.
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Help inside a subcommand ("torvek convert --help") is that command's help.
    if (e.get_exit_code() == 0) {
      // At most one subcommand can have been parsed, so the order of this list does not matter.
      for (CLI::App* sub : {list, check, convert, bank, fix, plot})
        if (sub->parsed()) {
          host::WriteOut(1, CommandHelp(*sub));
          return launch;
        }
      host::WriteOut(1, Help(*list, *check, *convert, *bank, *fix, *plot));
      return launch;
    }
    // Covers missing options, values out of range and excluded pairs. The library's own exit codes
    // are not passed on: each of these ends as 2, the number the help gives for a usage error.
    Complain(e.what());
    host::WriteOut(2, kUsage);
    launch.exitCode = 2;
    return launch;
  }
  // This flag is a plain bool and raises no exception, so it is tested here, before any command
  // runs: "torvek --help list a.pat" prints the help and lists nothing. It also wins over
  // --version.
  if (help) {
    host::WriteOut(1, Help(*list, *check, *convert, *bank, *fix, *plot));
    return launch;
  }
  if (version) {
    host::WriteOut(1, "torvek " + std::string(kVersion) + "\n");
    return launch;
  }
  // Every writer reports a file-size limit as it reports a full disk.
  host::FailWritesPastSizeLimit();
  if (list->parsed()) {
    launch.exitCode = RunList(lo);
  } else if (check->parsed()) {
    launch.exitCode = RunCheck(co);
  } else if (convert->parsed()) {
    // The parser has let through only "host" and "dos", so whatever is not "dos" is "host".
    vo.names = names == "dos" ? NameStyle::Dos : NameStyle::Host;
    const OutputKind* kind = FindKind(vo.to);
    const bool pat = vo.to == "pat";
    // ParseKey is reached only for pat, and on success it leaves the key in vo.root: C4 gives 60.
    // Without --root the default there stays untouched.
    if (!root.empty() && (!pat || !authoring::ParseKey(root, vo.root))) {
      Complain(pat ? "--root " + Clean(root) + ": not a key (0-127 or a note name such as C4)"
                   : "--root needs --to pat");
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    // A lone --json is caught here for a kind without a report. For pat and for the kinds that
    // have one, the next test catches it.
    if ((vo.report || vo.json) && !pat && (kind == nullptr || !kind->report)) {
      Complain(vo.report ? "--report needs --to sample, sfz, sf2, xi, iti or pat"
                         : "--json needs --report");
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    if (vo.json && !vo.report) {
      Complain("--json needs --report");
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    if (vo.outDir == "-") {
      // The first reason that applies is the one told, and nullptr means that standard output may
      // be used. The kinds come before the flags, so --to sfz with --dry-run is told about the
      // folder; the terminal is asked about last.
      const char* why = vo.to == "sfz"        ? "--to sfz makes a folder of samples"
                        : pat                 ? "--to pat makes its patches in a directory"
                        : vo.report           ? "--report prints to it too"
                        : vo.dryRun           ? "--dry-run writes nothing"
                        : vo.recursive        ? "-r mirrors a tree"
                        : host::IsTerminal(1) ? "it is a terminal"
                                              : nullptr;
      if (why) {
        Complain(std::string("-o -: standard output takes one file, and ") + why);
        host::WriteOut(2, kUsage);
        launch.exitCode = 2;
        return launch;
      }
    }
    launch.exitCode = RunConvert(vo);
  } else if (bank->parsed()) {
    // The default cannot be told from the same word typed by the user, so "--layout timidity"
    // passes with every kind.
    if (bo.layout != "timidity" && bo.to != "pat") {
      Complain("--layout needs --to pat: a layout is a set of patches");
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    // Lets through only --report with pat, with or without --json. For sf2 a lone --json is told
    // that it needs --to pat; for pat it is told that it needs --report.
    if ((bo.report || bo.json) && (bo.to != "pat" || !bo.report)) {
      Complain(bo.to != "pat" ? std::string(bo.report ? "--report" : "--json") + " needs --to pat"
                              : "--json needs --report");
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    // Among the bank kinds only sf2 makes a single file, and its binary data is kept off a
    // terminal.
    if (bo.out == "-" && (bo.to != "sf2" || host::IsTerminal(1))) {
      Complain(std::string("-o -: standard output takes one file, and ") +
               (bo.to != "sf2" ? "--to " + bo.to + " makes a folder" : "it is a terminal"));
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    // An interrupt leaves none of the run's staged files.
    host::CleanUpOnEndSignals();
    // RunBank counts on the tests above: for - it writes the first file of the result and asks
    // about neither the kind nor the terminal.
    launch.exitCode = RunBank(bo);
  } else if (plot->parsed()) {
    // An interrupt leaves none of the run's staged files.
    host::CleanUpOnEndSignals();
    launch.exitCode = RunPlot(po);
  } else if (fix->parsed()) {
    // --dry-run alone is enough, as it needs no place to write to.
    if (!fo.inPlace && fo.outDir.empty() && !fo.dryRun) {
      // The input is never changed unless asked.
      Complain("fix needs -o DIR or --in-place (or --dry-run)");
      host::WriteOut(2, kUsage);
      launch.exitCode = 2;
      return launch;
    }
    // An interrupt leaves none of the run's staged files.
    host::CleanUpOnEndSignals();
    launch.exitCode = RunFix(fo);
  } else {
    // The arguments parsed but named no command, which require_subcommand(0, 1) permits.
    host::WriteOut(2, kUsage);
    launch.exitCode = 2;
  }
  // Asked once the command has ended, when its threads have been started. It is only a notice: the
  // exit code stays what the command returned.
  if (const int err = host::ThreadStartFailure())
    Complain("the system would not start every thread asked for (" + host::ErrorText(err) +
             "); the work was done with fewer");
  return launch;
}

}  // namespace cli
