// The meeting point of session components and remote sessions: a session
// component of type stRemote gets a TRemoteSession, with the component's
// settings and events routed to it. Programs call InstallRemoteSessions()
// once at start-up (the components themselves never include remote/).
#pragma once

namespace gavrix::remote {

void InstallRemoteSessions();

}  // namespace gavrix::remote
