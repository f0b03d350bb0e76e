// The job dictionary: the first frame the parent sends. Its keys, the values
// of the keys that select what runs, and the keys of the export session it
// may carry.
#ifndef PROTOCOL_JOB_KEYS_H_
#define PROTOCOL_JOB_KEYS_H_

namespace protocol {

inline constexpr char kExpType[] = "ZRExpType";
inline constexpr char kPublishStep[] = "ZRPublishStep";
inline constexpr char kPerfTaskName[] = "ZRPerfTaskName";
inline constexpr char kExpMovieIn[] = "ZRExpMovieIn";
inline constexpr char kExpNameOut[] = "ZRExpNameOut";
inline constexpr char kExpSourceName[] = "ZRExpSourceName";
inline constexpr char kExpNameOutTemporary[] = "ZRExpNameOutTemporary";
inline constexpr char kExpComponentType[] = "ZRExpComponentType";
inline constexpr char kExpComponentSubType[] = "ZRExpComponentSubType";
inline constexpr char kExpComponentManufacture[] = "ZRExpComponentManufacture";
inline constexpr char kExpComponentFlags[] = "ZRExpComponentFlags";
inline constexpr char kExpComponentFlagsMask[] = "ZRExpComponentFlagsMask";
inline constexpr char kExpWidth[] = "ZRExpWidth";
inline constexpr char kExpHeight[] = "ZRExpHeight";
inline constexpr char kExpSettings[] = "ZRExpSettings";
inline constexpr char kExpFrameRate[] = "ZRExpFrameRate";
inline constexpr char kExpVideoDataRate[] = "ZRExpVideoDataRate";
inline constexpr char kExportSession[] = "ZRExportSession";
/// Join job: a reference naming the file whose sound the output gets
/// (data; optional).
inline constexpr char kExpSoundMovieIn[] = "ZRExpSoundMovieIn";
/// Upload publish step: the program and its arguments (array of strings).
inline constexpr char kCmdLinePath[] = "CmdLinePath";
inline constexpr char kSubmitArgs[] = "SubmitArgs";
/// Script publish step: the script source.
inline constexpr char kPublishScriptSource[] = "PublishOrvelScriptScript";

/// The placeholder a name template under kExpNameOut carries for the source
/// name.
inline constexpr char kSourceNamePlaceholder[] = "[[ZRExpSourceName]]";

/// Values of kExpType, compared whole and case-sensitively.
inline constexpr char kJobTypeReference[] = "Reference";
inline constexpr char kJobTypeExport[] = "Export";
inline constexpr char kJobTypeFlatten[] = "Flatten";
inline constexpr char kJobTypeExportSession[] = "ExportSession";
/// The parts of a split export put together without re-encoding: the
/// picture of the segments kExpMovieIn lists, the sound of
/// kExpSoundMovieIn, in the format of the exporter the job describes.
inline constexpr char kJobTypeJoin[] = "Join";

/// Values of kPublishStep, compared whole and case-sensitively.
inline constexpr char kPublishStepScript[] = "PublishOrvelScript";
inline constexpr char kPublishStepPodcast[] = "PublishPodcast";

/// Keys of the export session, a property-list dictionary serialised under
/// kExportSession: the movie (data), the absolute output path (string), and
/// optional exporter subtype and manufacturer, width, height (integers) and
/// saved settings (data).
inline constexpr char kSessionSourceMovie[] = "SourceMovie";
inline constexpr char kSessionDestination[] = "Destination";
inline constexpr char kSessionSettings[] = "Settings";
inline constexpr char kSessionExporterSubType[] = "ExporterSubType";
inline constexpr char kSessionExporterManufacturer[] = "ExporterManufacturer";
inline constexpr char kSessionWidth[] = "Width";
inline constexpr char kSessionHeight[] = "Height";

}  // namespace protocol

#endif  // PROTOCOL_JOB_KEYS_H_
