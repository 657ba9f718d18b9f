import { mount } from './shared.js';

mount('专注', '悬浮窗');
