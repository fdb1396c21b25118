package android.os;

public class Build {
    public static class VERSION {
        /** Set by each case: the Android version the fake phone behaves as. */
        public static int SDK_INT = 34;
    }
}
