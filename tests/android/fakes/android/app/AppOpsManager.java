package android.app;

import android.location.LocationManager;

public class AppOpsManager {
    public static final int MODE_ALLOWED = 0;
    public static final int MODE_ERRORED = 2;
    private final LocationManager phone;

    public AppOpsManager(LocationManager phone) {
        this.phone = phone;
    }

    public int checkOpNoThrow(String op, int uid, String packageName) {
        boolean allowed = op.equals("android:mock_location") && uid == 10123
                && packageName.equals("org.quelbo.rovadel") && phone.mockAllowed;
        return allowed ? MODE_ALLOWED : MODE_ERRORED;
    }
}
