#pragma once

namespace nth {

// Makes the process safe to run without a console: standard streams that are closed get the null
// device (so no later socket or file can take their place and receive log lines), and a write to a
// closed pipe fails instead of ending the process.
void prepareStandardStreams();

} // namespace nth
