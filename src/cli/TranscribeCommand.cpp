/*
 * Implements the transcribe and retranscribe commands. Both share one argument parser, read the
 * settings without writing them, pick a speech model, download it if needed and load it into a
 * FileTranscriber. Transcribe decodes every input file first and checks the output folder before
 * any model work. It then transcribes each file in turn and writes it as a meeting's markdown.
 * Retranscribe checks the meeting's kept audio before loading a model, then replaces the
 * transcript inside the meeting file. A ProgressLine on standard error and a LogSilencer are
 * shared by both commands for the length of the run.
 */
#include "cli/TranscribeCommand.h"

#include "app/SpeechEngineFactory.h"
#include "model/DateFormatters.h"
#include "model/DurationText.h"
#include "model/Language.h"
#include "model/WhisperModel.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "postprocessing/CorrectionService.h"
#include "postprocessing/PostProcessingPipeline.h"
#include "settings/Settings.h"
#include "speech/ModelCatalogue.h"
#include "speech/ModelDownloader.h"
#include "speech/ModelLibrary.h"
#include "transcription/FileTranscriber.h"
#include "transcription/MeetingRetranscription.h"
#include "transcripts/MarkdownExportService.h"
#include "transcripts/TranscriptMarkdown.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

namespace quillmere {

namespace {

// Printed on standard output for --help, and on standard error after the reason for a parse error.
constexpr std::string_view kUsage =
    "Usage: quillmere transcribe FILE... [--others FILE2] [-o DIR] [--model NAME]\n"
    "                            [--language CODE|auto] [--translate]\n"
    "Transcribes recorded audio files on this computer and writes each as a meeting's\n"
    "transcript file, the way a recording is written.\n"
    "\n"
    "  --others FILE2  what the other participants said (the system audio of the\n"
    "                  recording); FILE is then the microphone. Needs exactly one FILE.\n"
    "  -o, --output DIR  write the transcripts into DIR instead of the transcript folder\n"
    "  --model NAME    the speech model: a name from 'quillmere models' (small.en,\n"
    "                  openai_whisper-small, ggml-small.en.bin, an imported model)\n"
    "                  or the path of a ggml model file; the model chosen in the\n"
    "                  settings by default\n"
    "  --language CODE the language spoken (de, fr, ja, ...), or auto to detect it\n"
    "                  from each file's first speech; the setting's by default\n"
    "  --translate     write the transcript in English whatever is spoken\n"
    "  -v, --verbose   log every step to the system log (or standard error)\n"
    "  -h, --help      print this help and exit\n"
    "\n"
    "Audio files may be WAV, FLAC, Ogg Vorbis, Opus, MP3 or AIFF, at any sample rate\n"
    "and with any number of channels. Every file is read in full first: one that\n"
    "cannot be read stops the command before anything is written. The path of each\n"
    "written file is printed on standard output.\n";

constexpr std::string_view kRetranscribeUsage =
    "Usage: quillmere retranscribe MEETING [--model NAME] [--language CODE|auto] [--translate]\n"
    "Transcribes a meeting's kept audio again and puts the new text in place of the\n"
    "transcript in its file; the title, the notes and the rest of the file stay.\n"
    "MEETING is the transcript file (a bare name is looked for in the transcript\n"
    "folder). Its audio is kept beside it when \"Keep audio recordings\" is on.\n"
    "\n"
    "  --model NAME    the speech model, as for 'quillmere transcribe'; the model\n"
    "                  chosen in the settings by default\n"
    "  --language CODE the language spoken (de, fr, ja, ...), or auto to detect it;\n"
    "                  the setting's by default. The file's language line follows\n"
    "  --translate     write the transcript in English whatever is spoken\n"
    "  -v, --verbose   log every step to the system log (or standard error)\n"
    "  -h, --help      print this help and exit\n";

// Filled by parseArguments. `files` keeps every non-option argument in the order given; for
// retranscribe it must hold exactly the one MEETING.
struct Arguments {
    std::vector<std::filesystem::path> files;
    std::optional<std::filesystem::path> others;
    std::optional<std::filesystem::path> outputDirectory;
    std::optional<std::string> model;
    std::optional<std::string> language;  // "auto" or a code
    bool translate = false;
    bool verbose = false;
    bool help = false;
};

// `noFiles` is the complaint when no file is named.
Result<Arguments, std::string> parseArguments(const std::vector<std::string>& arguments, std::string_view noFiles) {
    Arguments parsed;
    // Set by "--"; after it, arguments beginning with '-' are taken as files too.
    bool onlyFiles = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as files, not options, so "-" becomes the path
        // "-".
        if (onlyFiles || argument.empty() || argument[0] != '-' || argument == "-") {
            parsed.files.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            parsed.help = true;
            continue;
        }
        if (argument == "-v" || argument == "--verbose") {
            parsed.verbose = true;
            continue;
        }
        if (argument == "--translate") {
            parsed.translate = true;
            continue;
        }
        // Options with a value: "--model NAME" or "--model=NAME".
        std::string name = argument;
        std::optional<std::string> value;
        // Only long options split at '=': "-o=DIR" keeps the name "-o=DIR" and is refused below as
        // unknown, and "--translate=x" is unknown too.
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Any other argument beginning with '-' stops the whole parse, even after --help was seen.
        if (name != "--others" && name != "-o" && name != "--output" && name != "--model" && name != "--language") {
            return fail("unknown option '" + argument + "'");
        }
        if (!value) {
            // The next argument is taken as the value even if it starts with '-', so "--model -v"
            // sets the model to "-v".
            if (i + 1 >= arguments.size()) return fail("option '" + name + "' needs a value");
            value = arguments[++i];
        }
        // An empty value, from "--model=" or an empty next argument, is refused just like a
        // missing one.
        if (value->empty()) return fail("option '" + name + "' needs a value");
        if (name == "--others") {
            parsed.others = *value;
        } else if (name == "--model") {
            parsed.model = *value;
        } else if (name == "--language") {
            // The language is checked here, so an unknown code is a usage error reported with
            // parseLanguageChoice's own message.
            auto choice = parseLanguageChoice(*value);
            if (!choice) return fail(choice.error());
            parsed.language = *choice;
        } else {
            // Only -o and --output remain at this point.
            parsed.outputDirectory = *value;
        }
    }
    // Help returns before the file checks, so "--help" on its own succeeds.
    if (parsed.help) return parsed;
    if (parsed.files.empty()) return fail(std::string(noFiles));
    // Both a missing FILE and two FILEs with --others are refused.
    if (parsed.others && parsed.files.size() != 1) return fail(std::string("--others needs exactly one FILE"));
    return parsed;
}

// The settings as the application would read them, without writing anything.
SettingsValues readSettings(const UserPaths& paths) {
    // A missing or undecodable settings file leaves `record` empty, and resolve receives it that
    // way together with the default folders.
    std::optional<Settings> record;
    if (auto text = readFile(paths.settingsFile())) {
        if (auto decoded = decodeSettings(*text)) record = std::move(*decoded);
    }
    return resolve(record, paths.defaultTranscriptsDir(), paths.homeDir);
}

// Either a catalogue model or a model file given by its path.
struct ModelChoice {
    std::string name;  // what the transcription service loads and logs
    std::optional<std::filesystem::path> file;
};

// Looks a name up in this order: any catalogue name, the short name with "openai_whisper-" in
// front, an imported model, then an existing file path. The first match wins.
Result<ModelChoice, std::string> chooseModel(const std::optional<std::string>& requested,
                                             const SettingsValues& settings, const ModelLibrary& library) {
    // With nothing requested, the settings' speech model goes through the same lookup as a
    // requested name, so an unknown saved name fails with the same message.
    if (!requested && !settings.speechModel.empty()) return chooseModel(settings.speechModel, settings, library);
    // The selected model is used as finalModelName gives it, without checking it against the
    // catalogue here.
    if (!requested) return ModelChoice{std::string(finalModelName(settings.selectedModel)), std::nullopt};
    const ModelCatalogue& catalogue = library.catalogue();
    const std::string& name = *requested;
    if (const auto* entry = catalogue.findByAnyName(name)) return ModelChoice{entry->variantName, std::nullopt};
    // Lets a short name such as "small" resolve to "openai_whisper-small".
    if (const auto* entry = catalogue.find("openai_whisper-" + name))
        return ModelChoice{entry->variantName, std::nullopt};
    if (auto imported = library.userModelPath(name)) return ModelChoice{name, *imported};
    const std::filesystem::path path(name);
    std::error_code error;
    // An error while checking the path lands in `error` and counts as "not a file". The path
    // string then doubles as the model's name.
    if (std::filesystem::is_regular_file(path, error)) return ModelChoice{path.string(), path};
    // A name that looks like a path (a '/' or a ".bin" ending) gets "not found" rather than the
    // list of known names.
    if (name.find('/') != std::string::npos || path.extension() == ".bin") {
        return fail("model file " + name + " not found");
    }
    std::string known;
    // Catalogue names come first, comma-separated, followed by the imported names.
    for (const auto& entry : catalogue.entries()) known += (known.empty() ? "" : ", ") + entry.variantName;
    for (const auto& imported : library.userModelNames()) known += ", " + imported;
    return fail("unknown model '" + name + "' (known: " + known + ", or the path of a ggml model file)");
}

// Hands the transcription service the chosen model file.
class CommandModelLoader final : public SpeechEngineLoader {
public:
    // Given to the FileTranscriber as its loader; it also holds the downloader that
    // loadTranscriber created.
    CommandModelLoader(std::shared_ptr<const ModelDownloader> downloader, std::optional<std::filesystem::path> file,
                       TranscribeCommandEnvironment::EngineFactory createEngine)
        : downloader_(std::move(downloader)), file_(std::move(file)), createEngine_(std::move(createEngine)) {}

    Result<std::filesystem::path, ModelDownloadError> download(const std::string& variantName, const Progress& progress,
                                                               const std::atomic<bool>& cancel) override {
        // A model given by path or import is handed back as it is, with no download or catalogue
        // lookup.
        if (file_) return *file_;
        return locateModel(*downloader_, variantName, progress, &cancel);
    }
    Result<std::shared_ptr<SpeechEngine>, TranscriptionError> createEngine(
        const std::filesystem::path& model) override {
        // Goes through the environment's factory, so a replaced factory receives every model path
        // the transcriber loads.
        return createEngine_(model);
    }

private:
    std::shared_ptr<const ModelDownloader> downloader_;
    std::optional<std::filesystem::path> file_;
    TranscribeCommandEnvironment::EngineFactory createEngine_;
};

// One line on standard error, redrawn in place on a terminal; elsewhere a
// line per tenth of the way.
class ProgressLine {
public:
    // Interactive mode redraws one line in place. Otherwise it prints a new line only when the
    // progress moves into another tenth.
    ProgressLine(std::ostream& err, bool interactive) : err_(err), interactive_(interactive) {}
    ~ProgressLine() { end(); }

    void show(double fraction, const std::string& text) {
        // Truncates to a tenth: 0.37 gives 3, 0.999 gives 9, and only 1.0 or more gives 10.
        const int tenth = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 10.0);
        if (interactive_) {
            // Unchanged text is not redrawn, which keeps the terminal writes few.
            if (text == shown_) return;
            err_ << '\r' << text;
            // Pads with spaces so a shorter text erases the tail of the longer one before it. For
            // example, "  100%" followed by "  5%" needs 2 spaces.
            if (text.size() < shown_.size()) err_ << std::string(shown_.size() - text.size(), ' ');
            err_.flush();
            shown_ = text;
        } else if (tenth != lastTenth_) {
            err_ << text << '\n';
            lastTenth_ = tenth;
        }
        drawn_ = true;
    }

    // Ends a redrawn line with a newline so the next message starts on its own line. It resets the
    // state so the next show draws afresh. It is called after each download and transcription, and
    // by the destructor.
    void end() {
        if (interactive_ && drawn_) err_ << '\n';
        drawn_ = false;
        shown_.clear();
        lastTenth_ = -1;
    }

private:
    std::ostream& err_;
    bool interactive_;
    std::string shown_;
    int lastTenth_ = -1;
    bool drawn_ = false;
};

// Truncates rather than rounds: 0.999 gives "99%" and values outside 0..1 are clamped first.
std::string percentText(double fraction) {
    return std::to_string(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0)) + "%";
}

// Quiets the log for the command's run and restores it afterwards.
class LogSilencer {
public:
    // installLogSink returns the sink it replaced; keeping it is what lets the destructor put it
    // back.
    explicit LogSilencer(bool active) {
        if (active) previous_ = installLogSink(std::make_shared<NullSink>());
    }
    ~LogSilencer() {
        // Restores the previous sink only if this object replaced it.
        if (previous_) installLogSink(previous_);
    }
    // Copying is removed so the previous sink is restored only once.
    LogSilencer(const LogSilencer&) = delete;
    LogSilencer& operator=(const LogSilencer&) = delete;

private:
    struct NullSink final : LogSink {
        void write(const LogRecord&) override {}
    };
    std::shared_ptr<LogSink> previous_;
};

// The file transcriber with the chosen model downloaded (when needed) and
// loaded; on failure the exit status, the reason told on standard error. A
// language other than English (or automatic) refuses a model that knows only
// English, before anything is downloaded.
Result<std::unique_ptr<FileTranscriber>, int> loadTranscriber(const std::optional<std::string>& requested,
                                                              const SpeechLanguage& language,
                                                              const SettingsValues& settings,
                                                              const TranscribeCommandEnvironment& environment,
                                                              ProgressLine& progressLine, const std::string& prefix) {
    std::ostream& err = environment.err;
    // Shared because the CommandModelLoader made below keeps its own reference to the downloader.
    auto sharedDownloader =
        std::make_shared<const ModelDownloader>(environment.paths.modelsDir(), environment.modelBaseUrl);
    const ModelDownloader& downloader = *sharedDownloader;
    // A model that cannot be resolved is a usage error, exit status 2, reported before any
    // download.
    auto model = chooseModel(requested, settings, ModelLibrary(downloader.modelsDirectory(), downloader.catalogue()));
    if (!model) {
        err << prefix << model.error() << '\n';
        return fail(2);
    }
    // The catalogue entry is looked up only for catalogue names; a file or imported model has
    // none.
    const CatalogueEntry* chosen = model->file ? nullptr : downloader.catalogue().find(model->name);
    // The file name used for the English-only check: the given file's name, else the catalogue
    // entry's file, else the model name itself.
    const std::string fileName = model->file         ? model->file->filename().string()
                                 : chosen != nullptr ? chosen->fileName
                                                     : model->name;
    // Automatic detection and "en" do not count as another language; only a named non-English code
    // does.
    const bool otherLanguage = !isAutomaticLanguage(language.choice) && language.choice != "en";
    // Checked before downloading, so a multilingual request never fetches an English-only model.
    // The exit status is 2.
    if (isEnglishOnlyModelFile(fileName) && (otherLanguage || language.translate)) {
        err << prefix << "the model " << fileName << " knows only English; choose a multilingual model (--model "
            << "small, medium, large-v3, ...) for "
            << (language.translate ? "translation" : languageName(language.choice)) << '\n';
        return fail(2);
    }
    // Only catalogue models are downloaded here. Names outside the catalogue and given files are
    // left for loadModel to fail on or load.
    if (!model->file) {
        const CatalogueEntry* entry = downloader.catalogue().find(model->name);
        if (entry != nullptr && !downloader.isPresent(*entry)) {
            err << "Downloading the speech model " << entry->fileName << '\n';
            auto downloaded = downloader.ensurePresent(
                model->name, [&](double fraction) { progressLine.show(fraction, "  " + percentText(fraction)); });
            // The line is ended before any error message so that message does not share the
            // redrawn line.
            progressLine.end();
            if (!downloaded) {
                err << prefix << downloaded.error().description() << '\n';
                return fail(1);
            }
        }
    }
    // The post-processing pipeline applies the user's corrections file to the transcripts.
    auto corrections = std::make_shared<CorrectionService>(environment.paths.correctionsFile());
    auto transcriber = std::make_unique<FileTranscriber>(
        std::make_shared<CommandModelLoader>(sharedDownloader, model->file, environment.createEngine),
        std::make_shared<PostProcessingPipeline>(corrections));
    // The language is set on the transcriber before the model is loaded.
    transcriber->setLanguage(language);
    // The model name goes to the loader's download, which returns the given file for path and
    // imported models. A failure here exits with status 1.
    if (auto loaded = transcriber->loadModel(model->name); !loaded) {
        err << prefix << "could not load the speech model: " << loaded.error().description() << '\n';
        return fail(1);
    }
    return transcriber;
}

// Shows a transcription's progress on the progress line.
FileTranscriber::Progress showingProgress(ProgressLine& progressLine) {
    // Captures the progress line by reference, so the returned function must not outlive it; both
    // callers keep the line alive past the transcription.
    return [&progressLine](const FileTranscriptionProgress& progress) {
        // The transcribing phase shows the position in the audio against its total and a
        // percentage. Any other phase shows "finishing" with a percentage.
        if (progress.phase == FileTranscriptionProgress::Phase::transcribing) {
            progressLine.show(progress.fraction, "  " + formattedDuration(progress.audioSeconds) + " / " +
                                                     formattedDuration(progress.totalSeconds) + " (" +
                                                     percentText(progress.fraction) + ")");
        } else {
            progressLine.show(progress.fraction, "  finishing (" + percentText(progress.fraction) + ")");
        }
    };
}

// The meeting a recording of the file would have made: named after the file,
// ending when the file was last written.
Meeting meetingFor(const std::filesystem::path& file, const FileTranscription& transcription) {
    Meeting meeting;
    // The title is the file name without its extension: "standup.wav" gives "standup".
    meeting.title = file.stem().string();
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    // If the file's time cannot be read, the meeting is taken to end now.
    const DateTime end = error ? std::chrono::system_clock::now()
                               : std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                     std::chrono::file_clock::to_sys(written));
    // The meeting starts the audio's length before it ends. For example, a file written at
    // 10:30:00 with 1800.5 seconds of audio starts at 09:59:59.5.
    const auto duration = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(transcription.durationSeconds));
    meeting.startTime = end - duration;
    meeting.endTime = end;
    meeting.segments = transcription.segments;
    meeting.language = transcription.language;
    meeting.translatedToEnglish = transcription.translatedToEnglish;
    return meeting;
}

int transcribeFiles(const Arguments& arguments, const TranscribeCommandEnvironment& environment) {
    std::ostream& err = environment.err;
    const std::string prefix = "quillmere transcribe: ";

    // Every input is decoded once before anything slow starts, so a file
    // that is cut short or damaged stops the command before it writes.
    auto openChecked = [&](const std::filesystem::path& file) -> std::unique_ptr<AudioFileDecoder> {
        auto source = AudioFileDecoder::open(file);
        if (!source) {
            err << prefix << source.error().description() << '\n';
            return nullptr;
        }
        // Scanning reads the whole file, so damage anywhere in it is found here and not halfway
        // through a transcription.
        if (auto scanned = (*source)->scan(); !scanned) {
            err << prefix << scanned.error().description() << '\n';
            return nullptr;
        }
        return std::move(*source);
    };
    std::vector<std::unique_ptr<AudioFileDecoder>> sources;
    for (const auto& file : arguments.files) {
        auto source = openChecked(file);
        // The first unreadable file stops the command before the settings are read or any folder
        // is made.
        if (!source) return 1;
        sources.push_back(std::move(source));
    }
    std::unique_ptr<AudioFileDecoder> others;
    if (arguments.others) {
        others = openChecked(*arguments.others);
        if (!others) return 1;
    }

    const SettingsValues settings = readSettings(environment.paths);
    // -o takes precedence over the transcript folder from the settings.
    const std::filesystem::path folder = arguments.outputDirectory.value_or(settings.outputDirectory);
    // The result of creating the folder is not used here; the next two checks decide whether it
    // can be used.
    ensureDirectoryExists(folder);
    std::error_code folderError;
    if (!std::filesystem::is_directory(folder, folderError)) {
        err << prefix << folder.string() << ": not a folder that transcripts can be written to\n";
        return 1;
    }
    // Creating files in a folder needs both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        err << prefix << folder.string() << ": cannot write transcripts there (" << std::strerror(errno) << ")\n";
        return 1;
    }

    ProgressLine progressLine(err, environment.interactive);
    SpeechLanguage language;
    // The command line's language takes precedence over the setting. Translation is on if either
    // the flag or the setting asks for it.
    language.choice = arguments.language.value_or(settings.language);
    language.translate = arguments.translate || settings.translateToEnglish;
    language.fallback = settings.lastLanguage;
    auto loaded = loadTranscriber(arguments.model, language, settings, environment, progressLine, prefix);
    // The error is already an exit status: 2 for a model problem, 1 for a failed download or load.
    if (!loaded) return loaded.error();
    FileTranscriber& transcriber = **loaded;

    const DateFormatters formatters = DateFormatters::fromEnvironment();
    const MarkdownExportService exporter(formatters);
    // A failed file sets status 1 but the loop goes on to the remaining files.
    int status = 0;
    for (auto& source : sources) {
        const std::string name = source->path().filename().string();
        // The announced length is the longer of the microphone and the other participants' audio.
        const double total = std::max(source->durationSeconds(), others ? others->durationSeconds() : 0.0);
        err << "Transcribing " << name << " (" << formattedDuration(total) << ")\n";
        // `others` is null without --others. When it is set there is exactly one source, so it is
        // never shared between files.
        auto transcription = transcriber.transcribe(*source, others.get(), showingProgress(progressLine));
        // Ended before any message, as after a download.
        progressLine.end();
        if (!transcription) {
            err << prefix << transcription.error().description() << '\n';
            status = 1;
            continue;
        }
        // The callback sees each transcription before it is written, including ones with failed
        // chunks or no speech.
        if (environment.onTranscription) environment.onTranscription(source->path(), *transcription);
        // A transcript with missing chunks is still written, but the command then exits with
        // status 1.
        if (transcription->failedChunks > 0) {
            err << prefix << name << ": " << transcription->failedChunks
                << (transcription->failedChunks == 1 ? " chunk" : " chunks")
                << " could not be transcribed and are missing from the transcript";
            if (transcription->firstFailure) err << " (" << *transcription->firstFailure << ")";
            err << '\n';
            status = 1;
        }
        if (transcription->segments.empty()) {
            // A recording without speech leaves no file either.
            err << name << ": no speech recognized; no transcript written\n";
            // No speech is not a failure: the status is left as it was.
            continue;
        }
        const Meeting meeting = meetingFor(source->path(), *transcription);
        auto written = exporter.exportMeeting(meeting, folder);
        if (!written) {
            err << prefix << "could not write the transcript of " << name << ": " << written.error().description()
                << '\n';
            status = 1;
            continue;
        }
        // Each written path is flushed at once, so a reader of standard output sees it as soon as
        // that file is written.
        environment.out << written->string() << '\n';
        environment.out.flush();
    }
    return status;
}

}  // namespace

// A parse error prints its reason and the usage on standard error and returns 2. Help prints the
// usage on standard output and returns 0.
int runTranscribeCommand(const std::vector<std::string>& arguments, const TranscribeCommandEnvironment& environment) {
    auto parsed = parseArguments(arguments, "no audio file given");
    if (!parsed) {
        environment.err << "quillmere transcribe: " << parsed.error() << "\n" << kUsage;
        return 2;
    }
    if (parsed->help) {
        environment.out << kUsage;
        return 0;
    }
    // The log stays quiet until transcribeFiles returns. It is silenced only when the environment
    // asks for it and --verbose was not given.
    LogSilencer silencer(environment.quietLog && !parsed->verbose);
    return transcribeFiles(*parsed, environment);
}

// The command-line environment: the log is quieted and there is no transcription callback.
TranscribeCommandEnvironment TranscribeCommandEnvironment::forStreams(const CommandStreams& streams) {
    return TranscribeCommandEnvironment{
        .out = streams.out,
        .err = streams.err,
        .interactive = streams.interactive,
        .paths = UserPaths::fromEnvironment(),
        .modelBaseUrl = quillmere::modelBaseUrl(),
        .createEngine = &SpeechEngineFactory::createEngine,
        .quietLog = true,
        .onTranscription = {},
    };
}

// Runs the transcribe command with the user's folders, settings and default engine, through the
// given streams.
int runTranscribeCommand(const std::vector<std::string>& arguments, const CommandStreams& streams) {
    return runTranscribeCommand(arguments, TranscribeCommandEnvironment::forStreams(streams));
}

namespace {

// The language a meeting is transcribed again in: the one asked for, else the
// one its front matter names (a German meeting stays German whatever the
// setting is now), else the setting's. The front matter's language lines then
// say what the new text is in.
SpeechLanguage retranscriptionLanguage(const Arguments& arguments, const SettingsValues& settings,
                                       const std::filesystem::path& meeting) {
    // Starts from the settings' language, translation choice and last detected language.
    SpeechLanguage language{settings.language, settings.translateToEnglish, settings.lastLanguage};
    const auto text = readFile(meeting);
    // The meeting file's front matter is parsed with the current time as reference. A file that
    // cannot be read or parsed leaves `recorded` empty.
    const auto recorded =
        text ? parseMetadataText(*text, meeting, std::chrono::system_clock::now()) : std::optional<Meeting>();
    // The recorded language is used only if findSpokenLanguage knows it. Its translation choice
    // comes along with it.
    if (recorded && recorded->language && findSpokenLanguage(*recorded->language) != nullptr) {
        language.choice = *recorded->language;
        language.translate = recorded->translatedToEnglish;
    }
    // The command line takes precedence. --translate can only turn translation on, never off.
    if (arguments.language) language.choice = *arguments.language;
    if (arguments.translate) language.translate = true;
    return language;
}

}  // namespace

int runRetranscribeCommand(const std::vector<std::string>& arguments, const TranscribeCommandEnvironment& environment) {
    const std::string prefix = "quillmere retranscribe: ";
    auto parsed = parseArguments(arguments, "no MEETING given");
    // The shared parser accepts options that retranscribe does not, so they are refused here; help
    // skips these checks.
    if (parsed && !parsed->help) {
        if (parsed->others || parsed->outputDirectory) {
            parsed = fail(std::string("only --model, --language and --translate may be given"));
        } else if (parsed->files.size() != 1) {
            parsed = fail(std::string("give exactly one MEETING"));
        }
    }
    if (!parsed) {
        environment.err << prefix << parsed.error() << "\n" << kRetranscribeUsage;
        return 2;
    }
    if (parsed->help) {
        environment.out << kRetranscribeUsage;
        return 0;
    }
    // Silenced for the rest of the command, including the model load and the rewrite of the
    // meeting file.
    LogSilencer silencer(environment.quietLog && !parsed->verbose);

    const SettingsValues settings = readSettings(environment.paths);
    // A bare file name is looked for in the transcript folder too.
    std::filesystem::path meeting = parsed->files.front();
    std::error_code error;
    // Falls back to the transcript folder only for a name with no directory part that does not
    // exist where given. For example, "standup.md" becomes the transcript folder's "standup.md".
    if (!std::filesystem::exists(meeting, error) && !meeting.has_parent_path() &&
        std::filesystem::exists(settings.outputDirectory / meeting, error)) {
        meeting = settings.outputDirectory / meeting;
    }
    // The audio is checked before a model is loaded.
    auto audio = keptAudioOf(meeting);
    // Missing audio exits with status 1 before any model is chosen or downloaded.
    if (!audio) {
        environment.err << prefix << audio.error() << '\n';
        return 1;
    }
    ProgressLine progressLine(environment.err, environment.interactive);
    const SpeechLanguage language = retranscriptionLanguage(*parsed, settings, meeting);
    auto loaded = loadTranscriber(parsed->model, language, settings, environment, progressLine, prefix);
    if (!loaded) return loaded.error();

    environment.err << "Transcribing " << audio->filename().string() << " again\n";
    // retranscribeMeeting receives the meeting file path, the loaded transcriber and the progress
    // callback, and returns the new transcription or an error message.
    auto transcription = retranscribeMeeting(meeting, **loaded, showingProgress(progressLine));
    progressLine.end();
    if (!transcription) {
        environment.err << prefix << transcription.error() << '\n';
        return 1;
    }
    // The callback gets the kept audio's path, not the meeting file's.
    if (environment.onTranscription) environment.onTranscription(*audio, *transcription);
    environment.out << meeting.string() << '\n';
    return 0;
}

// Runs the retranscribe command with the user's folders, settings and default engine, through the
// given streams.
int runRetranscribeCommand(const std::vector<std::string>& arguments, const CommandStreams& streams) {
    return runRetranscribeCommand(arguments, TranscribeCommandEnvironment::forStreams(streams));
}

}  // namespace quillmere
