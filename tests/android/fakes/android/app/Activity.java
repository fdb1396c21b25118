package android.app;

import android.content.Context;
import android.os.Bundle;
import android.view.View;

public class Activity extends Context {
    public View content;
    private boolean superCalled;

    public Activity() {}

    protected void onCreate(Bundle saved) {
        superCalled = true;
    }

    protected void onResume() {
        superCalled = true;
    }

    public void setContentView(View view) {
        content = view;
    }

    /** What the system does when the launch command starts the activity. */
    public void start() {
        superCalled = false;
        onCreate(null);
        if (!superCalled) throw new IllegalStateException("onCreate did not call through to super");
        superCalled = false;
        onResume();
        if (!superCalled) throw new IllegalStateException("onResume did not call through to super");
    }
}
