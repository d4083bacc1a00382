#pragma once

// Why meeting detection thinks a meeting has ended: its application quit, or
// the application is still running but closed its own microphone stream (the
// call was hung up). The user is told which, so an ended call is never
// reported as a quit.

namespace quillmere {

enum class MeetingEndReason { appQuit, callEnded };

}  // namespace quillmere
