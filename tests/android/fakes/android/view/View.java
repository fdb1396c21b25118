package android.view;

import android.content.Context;

public class View {
    public int paddingLeft;

    public View(Context context) {
        if (context == null) throw new NullPointerException("context");
    }

    public void setPadding(int left, int top, int right, int bottom) {
        paddingLeft = left;
    }
}
