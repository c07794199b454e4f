// Which section the settings page shows; none until the test signed in.
import { reactive } from 'vue';

export const state = reactive({ section: '' as '' | 'securemail' | 'accessrights' });
