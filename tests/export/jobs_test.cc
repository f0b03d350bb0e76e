// The export, flatten and session jobs against a fake media framework, over
// an in-process link: the order of their messages, resources, file
// registrations and disposals, and every failure path.
#include "export/jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "agent_link/link.h"
#include "export/job_params.h"
#include "platform/big_endian.h"
#include "platform/media/atom_container.h"
#include "tests/support/fake_media.h"
#include "tests/support/link_pair.h"
#include "tests/support/temp_dir.h"

namespace {

using media::Code;
using plist::MakeData;
using plist::MakeString;
using plist::Number;
using testing_support::Describe;
using testing_support::FakeMedia;
using testing_support::LinkPair;
using testing_support::MakeDict;
using testing_support::TempDir;

// The expected message strings below spell this path out literally, so changing it here means
// changing them too.
constexpr char kOut[] = "/exports/out.mov";

// A minimal job that succeeds as it stands; tests remove or override single keys to reach one
// failure at a time. The component codes are four-character codes stored as signed 32-bit numbers,
// hence the casts.
plist::DictionaryPtr ExportJob() {
  return MakeDict({{protocol::kExpType, MakeString("Export")},
                   {protocol::kExpMovieIn, MakeData({'m', 'o', 'o', 'v'})},
                   {protocol::kExpNameOut, MakeString(kOut)},
                   {protocol::kExpComponentType, Number::SInt32(int32_t(Code("spit")))},
                   {protocol::kExpComponentSubType, Number::SInt32(int32_t(Code("mpg4")))}});
}

// An empty dictionary is the answer that lets a job past its requestResource message. It has to be
// queued before the job is called, because the job runs to its end inside that call and the test
// gets no later chance to reply.
void Grant(LinkPair& link) { link.Send(plist::Dictionary()); }

// Settings with 'vide' holding a 'tprl' and a 'drat' record.
std::vector<uint8_t> SavedSettings() {
  auto c = media::NewAtomContainer();
  media::Atom vide = 0;
  EXPECT_EQ(media::InsertChildAtom(*c, media::kRootAtom, Code("vide"), 1, 0, nullptr, 0, &vide), 0);
  // Three big-endian 32-bit words: 0x200 = 512, then 0x001E0000 = 30.0 in 16.16 fixed point, then
  // 30. A job rewrites only the middle one, and the outer two are non-zero so that a write which
  // spills over them shows.
  const uint8_t tprl[12] = {0, 0, 2, 0, 0, 0x1e, 0, 0, 0, 0, 0, 30};
  // Four big-endian words: 65536, 1, 2, 3. The data rate replaces the first; the last lets a test
  // see that the tail of the record survived.
  const uint8_t drat[16] = {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  EXPECT_EQ(media::InsertChildAtom(*c, vide, Code("tprl"), 1, 0, tprl, 12), 0);
  EXPECT_EQ(media::InsertChildAtom(*c, vide, Code("drat"), 1, 0, drat, 16), 0);
  // The container's flat bytes are the saved form of the settings: LoadedAtom turns such bytes
  // back into a container by copying them into a memory block.
  return std::vector<uint8_t>(c->data(), c->data() + c->size());
}

// The 'vide' child `type` of the settings the exporter was handed.
std::vector<uint8_t> LoadedAtom(const FakeMedia& fake, media::FourCC type) {
  auto c = media::MemoryBlock::New(fake.loaded_settings.size());
  memcpy(c->data(), fake.loaded_settings.data(), c->size());
  const media::Atom vide = media::FindChildAtom(*c, media::kRootAtom, Code("vide"), 1, 0);
  const media::Atom atom = media::FindChildAtom(*c, vide, type, 1, 0);
  // An absent atom and one without data both come back empty, so an empty result means only that
  // no value was stored.
  if (!atom) return {};
  std::vector<uint8_t> data(size_t(media::AtomDataSize(*c, atom)));
  media::CopyAtomData(*c, atom, data.data(), uint32_t(data.size()));
  return data;
}

TEST(ExportMovieTest, SucceedsWithEveryMessageInItsPlace) {
  // Neither the link nor the fake is passed to the job, so both must be constructed before the
  // call and stay alive until it returns. The same holds in every test below.
  LinkPair link;
  FakeMedia fake;
  // Progress is 16.16 fixed point: 0x8000 is 0.5 and 0x10000 is 1, which is how the operation 12
  // messages below report it.
  fake.progress_steps = {0, 0x8000, 0x10000};
  Grant(link);
  auto job = ExportJob();
  EXPECT_EQ(ExportMovie(*job), 0);
  // The state is sent twice, with progress -1 before the resource is asked for and 0 once it is
  // granted. The file is registered before the first progress step, and the resource is released
  // last, after the file is unregistered.
  EXPECT_EQ(Describe(link.Drain()),
            "{operation=-1, progress=r:-1, status=ExportState}\n"
            "{requestResource=CPU}\n"
            "{operation=-1, progress=r:0, status=ExportState}\n"
            "{registerFile=/exports/out.mov}\n"
            "{operation=12, progress=r:0}\n"
            "{operation=12, progress=r:0.5}\n"
            "{operation=12, progress=r:1}\n"
            "{unregisterFile=/exports/out.mov}\n"
            "{releaseResource=CPU}\n");
  // Disposal is part of the contract: the exporter goes before the movie it was exporting, and the
  // data reference goes last. The aperture mode does not appear in this log, so it is checked
  // separately below.
  EXPECT_EQ(
      fake.CallLog(),
      "enter|process property qges/rfst=1|open exporter|exporter property spit/hrau|open movie|data ref|"
      "export|dispose exporter|dispose movie|dispose data ref");
  EXPECT_EQ(fake.found_desc.type, Code("spit"));
  EXPECT_EQ(fake.found_desc.subtype, Code("mpg4"));
  EXPECT_EQ(fake.opened_movie, (std::vector<uint8_t>{'m', 'o', 'o', 'v'}));
  EXPECT_EQ(fake.data_ref_path, kOut);
  EXPECT_EQ(fake.set_aperture, Code("clas"));
}

// An open can report an error in three places, and the first non-zero one wins in the order
// status, current, sticky. So {-2048, -1, -2} gives -2048 and {0, 0, -36} gives -36; if all are
// zero and there is still no movie, the result is -50.
struct OpenFailure {
  media::Status status, current, sticky;
  bool yields_movie;
  int32_t result;
};

TEST(ExportMovieTest, MovieThatDoesNotOpen) {
  const std::vector<OpenFailure> cases = {
      {-2048, -1, -2, false, -2048},
      {0, -2000, -50, false, -2000},
      {0, 0, -36, false, -36},
      {0, 0, 0, false, -50},
  };
  for (const OpenFailure& c : cases) {
    LinkPair link;
    FakeMedia fake;
    fake.open_status = c.status;
    fake.open_yields_movie = c.yields_movie;
    fake.current_error = c.current;
    fake.sticky_error = c.sticky;
    // The diagnostic goes to stdout and lists all three codes, whichever of them became the
    // result.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ExportMovie(*ExportJob()), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NewMovieFromProperties " + std::to_string(c.status) +
                                                          " GetMovieError " + std::to_string(c.current) +
                                                          " Stickie " + std::to_string(c.sticky) + "\n");
    // The job fails before it asks for the resource, which is why no Grant is queued: nothing
    // waits for an answer.
    EXPECT_EQ(Describe(link.Drain()), "{operation=-1, progress=r:-1, status=ExportState}\n");
    EXPECT_EQ(fake.calls.back(), "dispose exporter");
  }
}

TEST(ExportMovieTest, ParameterFailures) {
  // Many rows share the result -50, so last_call is what tells them apart: it shows how far the
  // job got and which cleanup ran last. A job without a movie stops after the process property,
  // while an empty movie is noticed only with the exporter open, which must then be disposed.
  struct Case {
    const char* name;
    std::function<void(plist::Dictionary&, FakeMedia&)> setup;
    int32_t result;
    const char* last_call;
  };
  const std::vector<Case> cases = {
      {"no movie", [](auto& job, auto&) { job.Remove(protocol::kExpMovieIn); }, -50,
       "process property qges/rfst=1"},
      {"no output", [](auto& job, auto&) { job.Remove(protocol::kExpNameOut); }, -50,
       "process property qges/rfst=1"},
      {"no exporter", [](auto&, auto& fake) { fake.exporter_found = false; }, -50,
       "process property qges/rfst=1"},
      {"exporter does not open", [](auto&, auto& fake) { fake.exporter_opens = false; }, -50,
       "open exporter"},
      {"empty movie", [](auto& job, auto&) { job.Set(protocol::kExpMovieIn, MakeData({})); }, -50,
       "dispose exporter"},
      {"no memory", [](auto&, auto& fake) { fake.fail_memory_block_at = 0; }, -108, "dispose exporter"},
      {"empty settings", [](auto& job, auto&) { job.Set(protocol::kExpSettings, MakeData({})); }, -50,
       "dispose data ref"},
      {"settings do not load",
       [](auto& job, auto& fake) {
         // The settings have to be non-empty here, or the job would fail as in the row above with
         // the same -50 and the same last call, and the fake's status would go untested.
         job.Set(protocol::kExpSettings, MakeData(SavedSettings()));
         fake.settings_status = -50;
       },
       -50, "dispose data ref"},
      {"bad data reference", [](auto&, auto& fake) { fake.data_ref_status = -50; }, -50, "dispose movie"},
  };
  for (const Case& c : cases) {
    LinkPair link;
    FakeMedia fake;
    auto job = ExportJob();
    c.setup(*job, fake);
    EXPECT_EQ(ExportMovie(*job), c.result) << c.name;
    EXPECT_EQ(Describe(link.Drain()), "{operation=-1, progress=r:-1, status=ExportState}\n") << c.name;
    EXPECT_EQ(fake.calls.back(), c.last_call) << c.name << ": " << fake.CallLog();
  }
}

TEST(ExportMovieTest, ExporterWithoutTheSelectorGetsNoAudioProperty) {
  LinkPair link;
  FakeMedia fake;
  // With the default fake the exporter receives the spit/hrau property, as the success test's log
  // shows; answering 0 here must suppress that call without failing the export.
  fake.can_do = 0;
  Grant(link);
  EXPECT_EQ(ExportMovie(*ExportJob()), 0);
  EXPECT_EQ(fake.CallLog().find("hrau"), std::string::npos);
}

TEST(ExportMovieTest, ApertureMode) {
  // The mode is picked in steps: a value read from the user data is used as it is ('encp'); if the
  // item is not found but hamd is set, the mode is 'clea'; a movie without user data gets 'clas'.
  struct Case {
    bool has_user_data;
    media::Status item_status;
    uint8_t hamd;
    media::FourCC mode;
  };
  for (const Case& c : std::vector<Case>{{true, 0, 0, Code("encp")},
                                         {true, media::kUserDataNotFound, 1, Code("clea")},
                                         {false, 0, 0, Code("clas")}}) {
    LinkPair link;
    FakeMedia fake;
    fake.has_user_data = c.has_user_data;
    fake.user_data_status = c.item_status;
    // Set for every row, so the 'clea' and 'clas' rows also prove that the stored value is ignored
    // when it could not be read.
    fake.user_data_aperture = Code("encp");
    fake.has_aperture_modes = c.hamd;
    Grant(link);
    ExportMovie(*ExportJob());
    EXPECT_EQ(fake.set_aperture, c.mode);
  }
}

TEST(ExportMovieTest, SizeGoesToTheMovieBoxOnlyWithBothDimensions) {
  {
    LinkPair link;
    FakeMedia fake;
    Grant(link);
    auto job = ExportJob();
    // Width without height: neither the movie box nor the settings may change.
    job->Set(protocol::kExpWidth, Number::SInt32(640));
    job->Set(protocol::kExpSettings, MakeData(SavedSettings()));
    EXPECT_EQ(ExportMovie(*job), 0);
    EXPECT_EQ(fake.CallLog().find("set box"), std::string::npos);
    EXPECT_TRUE(LoadedAtom(fake, Code("wdth")).empty());  // saved dimensions left alone
  }
  {
    LinkPair link;
    FakeMedia fake;
    // The order is top, left, bottom, right. The job keeps the top left corner and replaces the
    // size: right = 20 + 640 = 660 and bottom = 10 + 360 = 370.
    fake.box = {10, 20, 130, 180};
    Grant(link);
    auto job = ExportJob();
    job->Set(protocol::kExpWidth, Number::SInt32(640));
    job->Set(protocol::kExpHeight, Number::SInt32(360));
    job->Set(protocol::kExpSettings, MakeData(SavedSettings()));
    EXPECT_EQ(ExportMovie(*job), 0);
    EXPECT_EQ(fake.set_box.left, 20);
    EXPECT_EQ(fake.set_box.top, 10);
    EXPECT_EQ(fake.set_box.right, 660);
    EXPECT_EQ(fake.set_box.bottom, 370);
    // SavedSettings holds no dimension atoms, so the job itself added these. They carry zero
    // rather than 640 and 360, which went to the movie box instead.
    EXPECT_EQ(LoadedAtom(fake, Code("wdth")), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(LoadedAtom(fake, Code("hegt")), std::vector<uint8_t>(4, 0));
  }
}

TEST(ExportMovieTest, FrameRateAndDataRateInTheSettings) {
  // The expected rate is 16.16 fixed point, truncated: 29.97f * 65536 = 1964113.875 becomes
  // 1964113 = 0x001DF851. Rates out of range are clamped, so 40000 gives 0x7fffffff and -40000
  // gives 0x80000000. NaN lands on the lower limit, and a string counts as no rate at all, even
  // "30".
  struct Case {
    plist::ValuePtr fps;
    uint32_t fixed;
  };
  const std::vector<Case> cases = {
      {nullptr, 0},  // absent: the saved rate becomes 0
      {Number::Float32(29.97f), 0x001DF851},
      {Number::Float64(15.0), 0x000F0000},
      {Number::Float32(40000.0f), 0x7fffffff},
      {Number::Float32(-40000.0f), 0x80000000},
      {Number::Float64(std::nan("")), 0x80000000},
      {MakeString("30"), 0},
  };
  for (const Case& c : cases) {
    LinkPair link;
    FakeMedia fake;
    Grant(link);
    auto job = ExportJob();
    job->Set(protocol::kExpSettings, MakeData(SavedSettings()));
    // A null entry leaves the key out of the job. The expected 0 then shows that the saved 30.0 is
    // cleared, not kept.
    if (c.fps) job->Set(protocol::kExpFrameRate, c.fps);
    job->Set(protocol::kExpVideoDataRate, Number::SInt32(125000));
    EXPECT_EQ(ExportMovie(*job), 0);
    const std::vector<uint8_t> tprl = LoadedAtom(fake, Code("tprl"));
    ASSERT_EQ(tprl.size(), 12u);
    EXPECT_EQ(LoadBigEndian32(&tprl[4]), c.fixed);
    EXPECT_EQ(LoadBigEndian32(&tprl[0]), 512u);  // the rest of the record kept
    EXPECT_EQ(LoadBigEndian32(&tprl[8]), 30u);
    const std::vector<uint8_t> drat = LoadedAtom(fake, Code("drat"));
    ASSERT_EQ(drat.size(), 16u);
    EXPECT_EQ(LoadBigEndian32(&drat[0]), 125000u);
    EXPECT_EQ(LoadBigEndian32(&drat[12]), 3u);
  }
}

TEST(ExportMovieTest, DeniedResourceExportsNothing) {
  LinkPair link;
  FakeMedia fake;
  // A cancel queued where the grant would be is how the resource is denied.
  link.SendCancel();
  EXPECT_EQ(ExportMovie(*ExportJob()), 0);
  EXPECT_EQ(Describe(link.Drain()),
            "{operation=-1, progress=r:-1, status=ExportState}\n{requestResource=CPU}\n");
  // The bars matter: a bare "export" would also match "open exporter" and "dispose exporter",
  // which do appear in the log.
  EXPECT_EQ(fake.CallLog().find("|export|"), std::string::npos);
  // The result is 0 even though nothing was exported, so this flag is what distinguishes a denied
  // job from a finished one.
  EXPECT_EQ(gCanceled, 1);
}

TEST(ExportMovieTest, FailedExportKeepsTheResourceAndTheRegistration) {
  LinkPair link;
  FakeMedia fake;
  fake.export_status = media::kEncoderFailed;
  Grant(link);
  EXPECT_EQ(ExportMovie(*ExportJob()), media::kEncoderFailed);
  // The messages end at registerFile: a failed export sends neither unregisterFile nor
  // releaseResource. FlattenMovie differs, as its failure test shows.
  EXPECT_EQ(Describe(link.Drain()),
            "{operation=-1, progress=r:-1, status=ExportState}\n{requestResource=CPU}\n"
            "{operation=-1, progress=r:0, status=ExportState}\n{registerFile=/exports/out.mov}\n");
}

TEST(ExportMovieTest, CancelDuringTheExport) {
  LinkPair link;
  FakeMedia fake;
  fake.progress_steps = {0, 0x100, 0x200};
  // The grant must be queued ahead of the cancel; the other way round, the cancel would be taken
  // as the answer to requestResource and the export would not start.
  Grant(link);
  link.SendCancel();  // waiting when the first progress callback polls
  EXPECT_EQ(ExportMovie(*ExportJob()), -128);
  // Three steps were scheduled but only one answer is recorded: the first -128 stops the export.
  // The cancel is also noticed before that step is reported, so no operation 12 message follows.
  EXPECT_EQ(fake.progress_answers, (std::vector<media::Status>{-128}));
  EXPECT_EQ(Describe(link.Drain()),
            "{operation=-1, progress=r:-1, status=ExportState}\n{requestResource=CPU}\n"
            "{operation=-1, progress=r:0, status=ExportState}\n{registerFile=/exports/out.mov}\n");
}

TEST(ExportMovieTest, TemporaryOutputIsNeverUnregistered) {
  LinkPair link;
  FakeMedia fake;
  Grant(link);
  auto job = ExportJob();
  job->Set(protocol::kExpNameOutTemporary, Number::SInt8(1));
  EXPECT_EQ(ExportMovie(*job), 0);
  const std::string text = Describe(link.Drain());
  // "unregisterFile" contains "registerFile", so this check proves a registration only together
  // with the next one, which rules the longer word out.
  EXPECT_NE(text.find("registerFile"), std::string::npos);
  EXPECT_EQ(text.find("unregisterFile"), std::string::npos);
  EXPECT_NE(text.find("releaseResource"), std::string::npos);
}

// Differs from an export job only in its type; the component codes stay in the dictionary.
plist::DictionaryPtr FlattenJob() {
  auto job = ExportJob();
  job->Set(protocol::kExpType, MakeString("Flatten"));
  return job;
}

TEST(FlattenMovieTest, SucceedsAndGivesTheResourceBack) {
  LinkPair link;
  FakeMedia fake;
  fake.progress_steps = {0, 0x10000};
  Grant(link);
  EXPECT_EQ(FlattenMovie(*FlattenJob()), 0);
  // Unlike an export, a flatten asks for the resource before it sends its state, sends that state
  // only once, and reports progress as operation 1.
  EXPECT_EQ(Describe(link.Drain()),
            "{requestResource=CPU}\n{operation=-1, progress=r:-1, status=ExportState}\n"
            "{registerFile=/exports/out.mov}\n{operation=1, progress=r:0}\n{operation=1, progress=r:1}\n"
            "{unregisterFile=/exports/out.mov}\n{releaseResource=CPU}\n");
  // Flattening yields a second movie, which the job has to dispose as well, after the source movie
  // and before the data reference.
  EXPECT_EQ(
      fake.CallLog(),
      "enter|process property qges/rfst=1|open movie|data ref|flatten|dispose movie|dispose flattened movie|"
      "dispose data ref");
}

TEST(FlattenMovieTest, FailuresStillReleaseTheResource) {
  struct Case {
    const char* name;
    // The setup also gets the link, because each row queues its own answer. A missing movie is
    // noticed before the resource is requested, so that row needs none and expects no messages;
    // the others reach the request and must end with releaseResource, even when it was denied.
    std::function<void(plist::Dictionary&, FakeMedia&, LinkPair&)> setup;
    int32_t result;
    const char* messages;
  };
  const std::vector<Case> cases = {
      {"missing movie", [](auto& job, auto&, auto&) { job.Remove(protocol::kExpMovieIn); }, -50, ""},
      {"denied", [](auto&, auto&, auto& link) { link.SendCancel(); }, 0,
       "{requestResource=CPU}\n{releaseResource=CPU}\n"},
      {"no memory",
       [](auto&, auto& fake, auto& link) {
         Grant(link);
         fake.fail_memory_block_at = 0;
       },
       -108,
       "{requestResource=CPU}\n{operation=-1, progress=r:-1, status=ExportState}\n{releaseResource=CPU}\n"},
      {"flatten fails",
       [](auto&, auto& fake, auto& link) {
         Grant(link);
         // No flattened movie comes back, so the result is taken from the current movie error,
         // -36. By then the file is registered, and this path unregisters it.
         fake.flatten_yields_movie = false;
         fake.current_error = -36;
       },
       -36,
       "{requestResource=CPU}\n{operation=-1, progress=r:-1, status=ExportState}\n"
       "{registerFile=/exports/out.mov}\n{unregisterFile=/exports/out.mov}\n{releaseResource=CPU}\n"},
      {"null data reference",
       [](auto&, auto& fake, auto& link) {
         Grant(link);
         fake.data_ref_null = true;
       },
       -50,
       "{requestResource=CPU}\n{operation=-1, progress=r:-1, status=ExportState}\n"
       "{registerFile=/exports/out.mov}\n{releaseResource=CPU}\n"},
  };
  for (const Case& c : cases) {
    LinkPair link;
    FakeMedia fake;
    auto job = FlattenJob();
    c.setup(*job, fake, link);
    EXPECT_EQ(FlattenMovie(*job), c.result) << c.name;
    EXPECT_EQ(Describe(link.Drain()), c.messages) << c.name;
  }
}

TEST(FlattenMovieTest, MovieThatDoesNotOpenPrintsTheDiagnostic) {
  LinkPair link;
  FakeMedia fake;
  Grant(link);
  fake.open_status = media::kNotAMovie;
  testing::internal::CaptureStdout();
  EXPECT_EQ(FlattenMovie(*FlattenJob()), media::kNotAMovie);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "NewMovieFromProperties -2048 GetMovieError 0 Stickie 0\n");
  // The resource was granted before the movie was opened, so it is handed back even though no file
  // was registered yet.
  EXPECT_EQ(
      Describe(link.Drain()),
      "{requestResource=CPU}\n{operation=-1, progress=r:-1, status=ExportState}\n{releaseResource=CPU}\n");
}

TEST(ExportSessionTest, Paths) {
  struct Case {
    const char* name;
    std::function<void(plist::Dictionary&, FakeMedia&, LinkPair&)> setup;
    int32_t result;
    const char* messages;
  };
  // What a session job sends up to its resource request. Denied and failed sessions stop exactly
  // here, without releaseResource; only the success row adds it.
  const char* kBefore = "{operation=-1, progress=r:0, status=ExportState}\n{requestResource=CPU}\n";
  const std::vector<Case> cases = {
      {"success", [](auto&, auto&, auto& link) { Grant(link); }, 0,
       "{operation=-1, progress=r:0, status=ExportState}\n{requestResource=CPU}\n{releaseResource=CPU}\n"},
      {"missing session", [](auto& job, auto&, auto&) { job.Remove(protocol::kExportSession); }, -50, ""},
      {"no memory", [](auto&, auto& fake, auto&) { fake.fail_memory_block_at = 0; }, -108, ""},
      {"not a session", [](auto&, auto& fake, auto&) { fake.session_creates = false; }, -108, ""},
      {"denied", [](auto&, auto&, auto& link) { link.SendCancel(); }, 0, kBefore},
      {"perform fails",
       [](auto&, auto& fake, auto& link) {
         Grant(link);
         fake.session_status = media::kNothingToExport;
       },
       media::kNothingToExport, kBefore},
  };
  for (const Case& c : cases) {
    LinkPair link;
    FakeMedia fake;
    // The bytes need not form a real session: the fake decides through session_creates whether one
    // comes out of them. A session that cannot be made gives -108, like running out of memory, and
    // both fail before the first message is sent.
    auto job = MakeDict({{protocol::kExportSession, MakeData({1, 2, 3})}});
    c.setup(*job, fake, link);
    EXPECT_EQ(ExportSession(*job), c.result) << c.name;
    EXPECT_EQ(Describe(link.Drain()), c.messages) << c.name;
  }
}

}  // namespace
